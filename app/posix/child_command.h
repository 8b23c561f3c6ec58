// Runs a program found on PATH, without a shell, and collects its standard output.
#pragma once

#include <string>
#include <vector>

namespace sonvane {

struct ChildCommandResult {
    int startError = 0;  // errno when the program could not be started
    int exitStatus = -1; // its exit status, or 128 + the signal that ended it
    std::string output;
    bool succeeded() const { return startError == 0 && exitStatus == 0; }
    // The code to report when it did not succeed.
    int errorCode() const { return startError ? startError : exitStatus; }
};

ChildCommandResult runChildCommand(const std::vector<std::string> &argv);

} // namespace sonvane
