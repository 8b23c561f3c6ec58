// The Sonvane program as main() runs it: the system's settings store, log and service
// manager behind the command line.
#pragma once

#include <string>
#include <vector>

namespace sonvane {

int runSonvane(const std::vector<std::u16string> &arguments);

// The command line as units: bytes widen one by one, UTF-16 units stay as they are.
std::vector<std::u16string> argumentsFromBytes(int argc, char **argv);
std::vector<std::u16string> argumentsFromWide(int argc, wchar_t **argv);

} // namespace sonvane
