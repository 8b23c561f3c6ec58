/*
 * Checks the layout of debug lines, which lines are refused for their length, and which thread
 * number they carry. tarnDebugLog returns the length of the line or -1, and LogCapture collects
 * what reaches the log slot, so the tests can compare the two. prefix() builds the expected start
 * of a line independently, for the calling thread. The tests without the CoreTest fixture start or
 * stop the core themselves.
 */
#include "core/tarndebug.h"

#include "tarnapi_fixture.h"

#include <atomic>
#include <set>
#include <thread>

using tarntest::CoreTest;
using tarntest::LogCapture;

namespace {

std::string prefix(const std::string &tag, int line) {
    char number[16];
    // The blank flag puts a space where a plus sign would go, and the width is at least four: 7
    // gives "   7", -12 gives " -12", and 1234 grows to " 1234".
    snprintf(number, sizeof number, "% 4d", line);
    return "[" + std::to_string(tarnDebugThreadNumber()) + "]" + tag + ":" + number + ": ";
}

} // namespace

class TarnDebugLog : public CoreTest {};

TEST_F(TarnDebugLog, BuildsThePrefixedLineAndHandsItToTheLogSlot) {
    struct Case {
        const char *tag;
        int line;
        const char *lineText; // what follows the thread number
    } cases[] = {
        {"tarnapi", 7, "tarnapi:   7: value 5\n"},
        {"tarnhash", 1234, "tarnhash: 1234: value 5\n"},
        {"tarntcp", -12, "tarntcp: -12: value 5\n"},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        int length = tarnDebugLog(c.tag, c.line, "value %d\n", 5);
        std::string expected = "[" + std::to_string(tarnDebugThreadNumber()) + "]" + c.lineText;
        EXPECT_EQ(length, (int)expected.size());
        ASSERT_EQ(LogCapture::lines().size(), 1u);
        EXPECT_EQ(LogCapture::lines()[0], expected);
    }
}

TEST_F(TarnDebugLog, DropsALineThatDoesNotFitWhole) {
    // The prefix may take 2027 characters at most; prefix and text 2047 with the terminator.
    std::string base = prefix("", 1);
    // Worked out from the real prefix because the thread number's digits count too. With a
    // one-digit number the base is 10 characters, so the tag gets 2017 and the prefix is exactly
    // 2027.
    std::string tagAtLimit(2027 - base.size(), 't');
    std::string tagOver = tagAtLimit + "t";
    // Fills the line to one character below the buffer size, which leaves room for the terminator;
    // one more "a" and the whole line is dropped, not shortened.
    std::string textFit(TARN_DEBUG_LINE_SIZE - 1 - prefix("x", 1).size(), 'a');
    struct Case {
        std::string tag;
        std::string text;
        bool emitted;
    } cases[] = {
        {tagAtLimit, "\n", true},
        {tagOver, "\n", false},
        {"x", textFit, true},
        {"x", textFit + "a", false},
        {"x", std::string(5000, 'a'), false},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        int length = tarnDebugLog(c.tag.c_str(), 1, "%s", c.text.c_str());
        if (c.emitted) {
            EXPECT_EQ(length, (int)(prefix(c.tag, 1).size() + c.text.size()));
            EXPECT_EQ(LogCapture::lines().size(), 1u);
        } else {
            EXPECT_EQ(length, -1) << c.tag.size() << " " << c.text.size();
            EXPECT_TRUE(LogCapture::lines().empty());
        }
    }
}

TEST_F(TarnDebugLog, WritesAssertAndPanicLines) {
    tarnAssertFailed("tarnhash", 42);
    tarnPanic("tarnmemory", 9);
    TARN_ASSERT("tarnapi", 1 + 1 == 2);
    auto lines = LogCapture::lines();
    // Two lines and not three: a condition that holds writes nothing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], prefix("tarnhash", 42) + "ASSERT FAILED:tarnhash:42\n");
    EXPECT_EQ(lines[1], prefix("tarnmemory", 9) + "TARNPANIC:tarnmemory:9\n");
}

TEST(TarnDebugLogNoContext, BuildsTheLineButEmitsNothing) {
    // An earlier test may have left a core running, so it is stopped here.
    tarnapiStopAPI();
    // The 2 is for "x" and the line feed; the length is returned even though no slot receives the
    // line.
    EXPECT_EQ(tarnDebugLog("tarnapi", 3, "x\n"), (int)(prefix("tarnapi", 3).size() + 2));
    EXPECT_EQ(tarnDebugLog("tarnapi", 3, nullptr), -1);
}

TEST(TarnDebugLogConcurrent, EachThreadKeepsItsOwnNumber) {
    ASSERT_EQ(tarnapiStartAPI(nullptr), TARN_SUCCESS);
    LogCapture::clear();
    tarnapiSetLogCallback(LogCapture::callback);
    const int threads = 4, linesEach = 20;
    std::atomic<int> ready{0};
    std::vector<int> numbers(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            // Each thread waits until all four are running, so they are alive together and their
            // logging overlaps.
            ready++;
            while (ready < threads) std::this_thread::yield();
            numbers[t] = tarnDebugThreadNumber();
            // The thread's index goes in as the line number, so each captured line tells which
            // entry of numbers it must match.
            for (int i = 0; i < linesEach; i++) tarnDebugLog("tarnapi", t, "line %d\n", i);
        });
    }
    for (auto &th : pool) th.join();
    tarnapiStopAPI();

    EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), (size_t)threads);
    auto lines = LogCapture::lines();
    ASSERT_EQ(lines.size(), (size_t)(threads * linesEach));
    for (const std::string &line : lines) {
        // Every line carries the number its thread was given before it logged.
        int number = 0, tagLine = -1;
        // %d skips the blanks that pad the line number, so "[3]tarnapi:   2:" reads as 3 and 2.
        ASSERT_EQ(sscanf(line.c_str(), "[%d]tarnapi:%d:", &number, &tagLine), 2) << line;
        ASSERT_GE(tagLine, 0);
        ASSERT_LT(tagLine, threads);
        EXPECT_EQ(number, numbers[tagLine]);
    }
    EXPECT_GT(*std::min_element(numbers.begin(), numbers.end()), 0);
}
