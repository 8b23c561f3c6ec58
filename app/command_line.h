// The command line: management commands are carried out as they come, left to right.
#pragma once

#include "app/console.h"

#include <string>
#include <vector>

namespace sonvane {

// What the commands do; the command line only decides which and when.
class CommandHandlers {
  public:
    virtual ~CommandHandlers() = default;
    virtual void installService() = 0;
    virtual void uninstallService() = 0;
    virtual void startService() = 0;
    virtual void stopService() = 0;
    // May throw std::invalid_argument when the caller lacks the rights to store it.
    virtual void storeHubAddress(const std::string &address) = 0;
};

enum class CommandOutcome { End, Run };

// The last path component of the program's first command-line element.
std::u16string programName(const std::u16string &firstElement);
// Only a to z change: command words never match through a locale's case rules.
std::u16string upperCaseUnits(std::u16string text);
std::string helpText(const std::string &name);

// Processes the elements after the first; Run when no management command was carried out
// and nothing ended the processing.
CommandOutcome processCommandLine(const std::vector<std::u16string> &arguments, Console &console,
                                  CommandHandlers &handlers);

} // namespace sonvane
