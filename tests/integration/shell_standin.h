// A stand-in for systemctl, placed first on PATH for the program under test: it records its
// arguments and answers `show` from a state that start and stop change, like a user manager
// whose service starts and stops at once.
#pragma once

#include <string>
#include <vector>

namespace shelltest {

class SystemctlStandIn {
  public:
    explicit SystemctlStandIn(const std::string &folder);

    // The PATH entry to put first.
    const std::string &binFolder() const { return bin_; }
    std::string pathVariable() const;
    // One line per call: the arguments joined by blanks.
    std::vector<std::string> calls() const;
    void clearCalls() const;
    // What `show` prints from now on, and what it prints once a start was asked for.
    void setState(const std::string &showOutput) const;
    void setStateAfterStart(const std::string &showOutput) const;
    // Makes calls with this verb (enable, disable, start, stop, show) exit with status.
    void failVerb(const std::string &verb, int status) const;

  private:
    std::string folder_, bin_;
};

// The built program.
std::string sonvaneProgram();

} // namespace shelltest
