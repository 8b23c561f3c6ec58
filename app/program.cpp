#include "app/program.h"

#include "app/command_line.h"
#include "app/common_folder.h"
#include "app/console.h"
#include "app/log.h"
#include "app/run_modes.h"
#include "app/service_control.h"
#include "app/settings.h"
#include "app/text_units.h"

#include <cstdio>

namespace sonvane {

namespace {

class SystemCommands : public CommandHandlers {
  public:
    SystemCommands(ServiceControl &control, SettingsStore &settings, Console &console)
        : control_(control), settings_(settings), console_(console) {}
    void installService() override { control_.installService(); }
    void uninstallService() override { control_.uninstallService(); }
    void startService() override { control_.startService(); }
    void stopService() override { control_.stopService(); }
    void storeHubAddress(const std::string &address) override {
        sonvane::storeHubAddress(settings_, console_, address);
    }

  private:
    ServiceControl &control_;
    SettingsStore &settings_;
    Console &console_;
};

} // namespace

int runSonvane(const std::vector<std::u16string> &arguments) {
    Console console(stdout);
    auto settings = makeSystemSettingsStore();
    auto manager = makeSystemServiceManager();
    ServiceControl control(*manager, console);
    SystemCommands commands(control, *settings, console);
    if (processCommandLine(arguments, console, commands) == CommandOutcome::End) return 0;

    Log log(commonDataFolder(), console);
    auto dispatcher = makeSystemServiceDispatcher();
    return runPanel(log, *settings, *dispatcher);
}

std::vector<std::u16string> argumentsFromBytes(int argc, char **argv) {
    std::vector<std::u16string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(widenBytes(argv[i]));
    return arguments;
}

std::vector<std::u16string> argumentsFromWide(int argc, wchar_t **argv) {
    std::vector<std::u16string> arguments;
    for (int i = 0; i < argc; ++i) {
        std::u16string units;
        for (const wchar_t *p = argv[i]; *p; ++p) units.push_back(static_cast<char16_t>(*p));
        arguments.push_back(units);
    }
    return arguments;
}

} // namespace sonvane
