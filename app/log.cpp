#include "app/log.h"

#include "app/text_units.h"
#include "platform/clock.h"

#include <fstream>
#include <system_error>

namespace sonvane {

namespace fs = std::filesystem;

std::string padNumber(long long value, int width) {
    if (width <= 0) return "";
    std::string text = std::string(static_cast<size_t>(width), '0') + std::to_string(value);
    return text.substr(text.size() - static_cast<size_t>(width));
}

std::string formatTimeStamp(int64_t secondsSinceEpoch) {
    int64_t days = secondsSinceEpoch / 86400;
    int64_t secondsOfDay = secondsSinceEpoch % 86400;
    if (secondsOfDay < 0) {
        secondsOfDay += 86400;
        days -= 1;
    }
    // Civil date from a day count, on the proleptic Gregorian calendar, in eras of 400 years
    // counted from 0000-03-01 so that the leap day falls at the end of each year.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t dayOfEra = z - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    return padNumber(year, 4) + "-" + padNumber(month, 2) + "-" + padNumber(day, 2) + "Z" +
           padNumber(secondsOfDay / 3600, 2) + ":" + padNumber(secondsOfDay / 60 % 60, 2) + ":" +
           padNumber(secondsOfDay % 60, 2);
}

Log::WallClock Log::defaultClock() {
    return [] { return tarnWallSeconds(); };
}

Log::Log(fs::path commonFolder, Console &console, WallClock clock)
    : commonFolder_(std::move(commonFolder)), console_(console), clock_(std::move(clock)) {}

fs::path Log::logFilePath() const {
    if (commonFolder_.empty()) return {};
    std::error_code ignored;
    fs::path folder = commonFolder_ / "Tarnwick";
    // Parents too: under a prefix (SONVANE_ROOT) the common folder itself may not exist yet.
    fs::create_directories(folder, ignored);
    folder /= "Sonvane";
    fs::create_directory(folder, ignored);
    return folder / "log.txt";
}

void Log::openLog() {
    fs::path path = logFilePath();
    std::error_code ec;
    if (!path.empty() && fs::exists(path, ec)) {
        std::ofstream truncate(path, std::ios::binary | std::ios::trunc);
    }
    logWideLine(u"Log file is " + pathUnits(path));
}

void Log::logLine(const std::string &message) {
    fs::path path = logFilePath();
    if (!path.empty()) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (out) out << formatTimeStamp(clock_()) << ' ' << message << '\n';
    }
    console_.printLine(message);
}

void Log::logWideLine(const std::u16string &message) {
    logLine(narrowUnits(message));
}

} // namespace sonvane
