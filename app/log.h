// The program's log: one text file shared by all runs, below the machine's common
// application-data folder, opened and closed for every line. Each logged message is also
// echoed on the console.
#pragma once

#include "app/console.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace sonvane {

// The value in decimal, left-padded with zeros and cut to its last width characters.
std::string padNumber(long long value, int width);
// "2027-01-05Z09:07:03" for a count of seconds since 1970-01-01 UTC.
std::string formatTimeStamp(int64_t secondsSinceEpoch);

class Log {
  public:
    using WallClock = std::function<int64_t()>; // seconds since 1970-01-01 UTC

    // commonFolder is the machine's common application-data folder; empty when the system
    // could not name it, in which case lines reach the console only.
    Log(std::filesystem::path commonFolder, Console &console, WallClock clock = defaultClock());

    // Creates the "Tarnwick" and "Sonvane" folders when they are missing.
    std::filesystem::path logFilePath() const;
    // Empties an existing log, then logs where it is.
    void openLog();
    void logLine(const std::string &message);
    void logWideLine(const std::u16string &message);

    Console &console() { return console_; }

  private:
    static WallClock defaultClock();

    std::filesystem::path commonFolder_;
    Console &console_;
    WallClock clock_;
};

} // namespace sonvane
