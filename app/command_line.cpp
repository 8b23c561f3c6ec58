#include "app/command_line.h"

#include "app/settings.h"
#include "app/text_units.h"

#include <stdexcept>

namespace sonvane {

std::u16string programName(const std::u16string &firstElement) {
    size_t cut = firstElement.find_last_of(u"/\\");
    return cut == std::u16string::npos ? firstElement : firstElement.substr(cut + 1);
}

std::u16string upperCaseUnits(std::u16string text) {
    for (char16_t &u : text)
        if (u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - (u'a' - u'A'));
    return text;
}

std::string helpText(const std::string &name) {
    return "This program controls Windows default audio endpoint selection though a \n"
           "physical device made of a TarnHub, a Tarn-KnobDeck and a Tarn-TinyScreen.\n"
           "\n"
           "\n"
           "usage: " +
           name +
           " [commands]\n"
           "\n"
           "available commands\n"
           " -help : show help\n"
           " -install : install program as a Windows service\n"
           " -uninstall : remove service\n"
           " -start : start service\n"
           " -stop : stop service\n"
           " -hub ipaddress : save Hub ip address in the registry (may require admin "
           "privileges)\n"
           "\n"
           "Make sure you use the -hub command at least once\n"
           "\n"
           "Examples\n" +
           name + " -hub 192.168.0.12 (save the hub address and run)\n" + name +
           "  (run with a previous saved address)\n" + name +
           " -install -start (install and run as a service) \n" + name +
           " -stop (stop the service)\n" + name + " -uninstall (remove the service)\n";
}

CommandOutcome processCommandLine(const std::vector<std::u16string> &arguments, Console &console,
                                  CommandHandlers &handlers) {
    std::string name = narrowUnits(arguments.empty() ? u"" : programName(arguments[0]));
    console.write("Use " + name + " -help  for information about all options.\n");
    bool managementDone = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::u16string word = upperCaseUnits(arguments[i]);
        if (word == u"-HELP") {
            console.write(helpText(name));
            return CommandOutcome::End;
        }
        if (word == u"-INSTALL") {
            managementDone = true;
            handlers.installService();
        } else if (word == u"-UNINSTALL") {
            managementDone = true;
            handlers.uninstallService();
        } else if (word == u"-START") {
            managementDone = true;
            handlers.startService();
        } else if (word == u"-STOP") {
            managementDone = true;
            handlers.stopService();
        } else if (word == u"-HUB") {
            if (i + 1 == arguments.size()) {
                console.write("\nno address after -hub command\n");
                return CommandOutcome::End;
            }
            std::string address = narrowUnits(arguments[++i]);
            console.write("storing " + displayedHubAddress(address) + " IP address \n");
            try {
                handlers.storeHubAddress(address);
            } catch (const std::invalid_argument &refused) {
                console.write(std::string(refused.what()) + "\n");
            }
        } else {
            console.write("\nUnknown command : " + narrowUnits(word) + "\n");
            console.write("use " + name + " -help for available command list\n");
            return CommandOutcome::End;
        }
    }
    return managementDone ? CommandOutcome::End : CommandOutcome::Run;
}

} // namespace sonvane
