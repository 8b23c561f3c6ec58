#include "app/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// 2027-01-05 09:07:03 UTC.
constexpr int64_t kFixedTime = 1799140023;

// A folder of its own below the system's temporary folder, on both targets.
class ScratchFolder {
  public:
    ScratchFolder() {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = fs::temp_directory_path() / ("sonvane-log-test-" + std::to_string(stamp));
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(AppLog, PadNumberKeepsTheLastWidthDigits) {
    struct Case {
        long long value;
        int width;
        const char *text;
    };
    const Case cases[] = {{2027, 4, "2027"},  {5, 2, "05"},   {0, 2, "00"},
                          {12345, 4, "2345"}, {7, 4, "0007"}, {59, 2, "59"}};
    for (const Case &c : cases) EXPECT_EQ(sonvane::padNumber(c.value, c.width), c.text);
}

TEST(AppLog, TimeStampIsUtcCalendarTime) {
    struct Case {
        int64_t seconds;
        const char *text;
    };
    const Case cases[] = {
        {0, "1970-01-01Z00:00:00"},
        {kFixedTime, "2027-01-05Z09:07:03"},
        {951782400, "2000-02-29Z00:00:00"}, // a leap day of a century year
        {1709251199, "2024-02-29Z23:59:59"},
        {4107542400, "2100-03-01Z00:00:00"}, // 2100 has no leap day
        {-1, "1969-12-31Z23:59:59"},
    };
    for (const Case &c : cases) EXPECT_EQ(sonvane::formatTimeStamp(c.seconds), c.text);
}

TEST(AppLog, LinesCarryTheStampInTheFileAndOnlyTheMessageOnTheConsole) {
    ScratchFolder common;
    std::string console;
    sonvane::Console out(&console);
    sonvane::Log log(common.path(), out, [] { return kFixedTime; });

    // No folders yet: the first line creates them and the file.
    log.logLine("M");
    log.logWideLine(u"w\u00E9\u0141");
    fs::path file = common.path() / "Tarnwick" / "Sonvane" / "log.txt";
    EXPECT_EQ(log.logFilePath(), file);
    EXPECT_EQ(contents(file), "2027-01-05Z09:07:03 M\n2027-01-05Z09:07:03 w\xE9\x41\n");
    EXPECT_EQ(console, "M\nw\xE9\x41\n");
}

TEST(AppLog, OpenLogEmptiesAnExistingLogAndStartsWithItsPath) {
    ScratchFolder common;
    std::string console;
    sonvane::Console out(&console);
    sonvane::Log log(common.path(), out, [] { return kFixedTime; });
    log.logLine("from an earlier run");
    fs::path file = log.logFilePath();

    log.openLog();
    std::string expected = "Log file is " + file.string();
    EXPECT_EQ(contents(file), "2027-01-05Z09:07:03 " + expected + "\n");
    EXPECT_EQ(console, "from an earlier run\n" + expected + "\n");
}

TEST(AppLog, LinesThatCannotBeWrittenStillReachTheConsole) {
    ScratchFolder common;
    // A file where the Tarnwick folder should be.
    std::ofstream(common.path() / "Tarnwick") << "x";
    std::string console;
    sonvane::Console out(&console);
    sonvane::Log log(common.path(), out, [] { return kFixedTime; });
    log.openLog();
    log.logLine("M");
    EXPECT_EQ(console, "Log file is " + log.logFilePath().string() + "\nM\n");

    sonvane::Log nowhere({}, out, [] { return kFixedTime; });
    console.clear();
    nowhere.logLine("N");
    EXPECT_EQ(console, "N\n");
}
