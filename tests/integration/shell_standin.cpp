/*
 * Builds a fake systemctl as a shell script that shares plain files with the test. The script
 * appends its arguments to one file, and the methods here write the others, which set what it
 * answers and which verbs fail. The two sides meet in these files alone, so a test sets them
 * before the program runs and reads the calls afterwards.
 */
#include "tests/integration/shell_standin.h"

#include "tests/support/process.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace shelltest {

using testsupport::readFile;
using testsupport::writeFile;

SystemctlStandIn::SystemctlStandIn(const std::string &folder)
    : folder_(folder + "/systemctl-standin"), bin_(folder_ + "/bin") {
    std::filesystem::create_directories(bin_);
    writeFile(folder_ + "/state", "ActiveState=inactive\nExecMainStatus=0\n");
    // A call is recorded before the failure check, so failing calls show up too. The check
    // precedes the state change, so a failing start leaves the state as it was. The folder stands
    // in single quotes in the script and must not contain one.
    writeFile(
        bin_ + "/systemctl",
        "#!/bin/sh\n"
        "dir='" +
            folder_ +
            "'\n"
            "printf '%s\\n' \"$*\" >> \"$dir/calls\"\n"
            "for verb in enable disable start stop show; do\n"
            "  case \" $* \" in *\" $verb \"*)\n"
            "    [ -f \"$dir/fail-$verb\" ] && exit \"$(cat \"$dir/fail-$verb\")\";;\n"
            "  esac\n"
            "done\n"
            "case \" $* \" in\n"
            "  *' show '*) cat \"$dir/state\";;\n"
            "  *' start '*) if [ -f \"$dir/after-start\" ]; then\n"
            "      cp \"$dir/after-start\" \"$dir/state\"\n"
            "    else printf 'ActiveState=active\\nExecMainStatus=0\\n' > \"$dir/state\"; fi;;\n"
            "  *' stop '*) printf 'ActiveState=inactive\\nExecMainStatus=0\\n' > \"$dir/state\";;\n"
            "esac\n"
            "exit 0\n");
    std::filesystem::permissions(bin_ + "/systemctl", std::filesystem::perms(0755));
}

std::string SystemctlStandIn::pathVariable() const {
    const char *path = std::getenv("PATH");
    // The old PATH stays behind the folder because the script itself needs cat and cp.
    return "PATH=" + bin_ + ":" + (path ? path : "/usr/bin:/bin");
}

std::vector<std::string> SystemctlStandIn::calls() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(folder_ + "/calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void SystemctlStandIn::clearCalls() const {
    std::filesystem::remove(folder_ + "/calls");
}

void SystemctlStandIn::setState(const std::string &showOutput) const {
    writeFile(folder_ + "/state", showOutput);
}

void SystemctlStandIn::setStateAfterStart(const std::string &showOutput) const {
    writeFile(folder_ + "/after-start", showOutput);
}

void SystemctlStandIn::failVerb(const std::string &verb, int status) const {
    writeFile(folder_ + "/fail-" + verb, std::to_string(status));
}

std::string sonvaneProgram() {
    return std::string(TARN_BIN_DIR) + "/sonvane";
}

} // namespace shelltest
