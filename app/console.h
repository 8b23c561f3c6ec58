// The program's console messages. Text goes to a stream (standard output) or, for tests,
// into a string.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sonvane {

class Console {
  public:
    explicit Console(std::FILE *stream) : stream_(stream) {}
    explicit Console(std::string *capture) : capture_(capture) {}

    void write(const std::string &text);
    void printLine(const std::string &message);
    // code is the system error code that the failed call left (GetLastError, errno).
    void printLastError(const std::string &message, uint32_t code);
    void printError(const std::string &message, int32_t code);

  private:
    std::FILE *stream_ = nullptr;
    std::string *capture_ = nullptr;
};

} // namespace sonvane
