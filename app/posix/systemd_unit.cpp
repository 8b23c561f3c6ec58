/*
 * Translates between the program's service types and systemd's text formats: an identity becomes a
 * unit file, and the key=value lines of systemctl show become a service status. It works on
 * strings alone and runs no commands, so the service manager does the writing and the asking.
 */
#include "app/posix/systemd_unit.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace sonvane {

namespace {

// systemd has no wait hints; this is the estimate the service itself gives while starting.
constexpr uint32_t kStartPendingHintMs = 3000;

} // namespace

// Inside the quotes, backslashes and double quotes are escaped, and percent signs are doubled
// because systemd expands specifiers there: /opt/a%b becomes "/opt/a%%b". The unsigned loop
// variable matters: as negative chars, UTF-8 bytes would pass the c < 0x20 test and be escaped.
std::string quoteExecPath(const std::string &path) {
    std::string quoted = "\"";
    for (unsigned char c : path) {
        switch (c) {
        case '\\':
            quoted += "\\\\";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '%':
            quoted += "%%";
            break;
        case '$':
            quoted += "$$";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Room for a backslash, the x, two hex digits and the terminator; a tab (9)
                // becomes \x09.
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                quoted += escaped;
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    return quoted + "\"";
}

// With Type=notify, systemd treats the start as complete only when READY=1 arrives, which the
// dispatcher sends on reaching the running state. WantedBy is what enabling acts on; without it
// the service would not be pulled in at login.
std::string unitFileText(const ServiceIdentity &identity) {
    // The sandboxing options are the ones a user manager can apply without namespaces; the
    // service must still reach the user's sound server, the network and hidraw devices.
    return "[Unit]\n"
           "Description=" +
           identity.description +
           "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           quoteExecPath(identity.program.string()) +
           "\n"
           "NoNewPrivileges=yes\n"
           "LockPersonality=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "RestrictNamespaces=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "SystemCallArchitectures=native\n"
           "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

// The lines may come in any order, and unknown keys are ignored. Returns false without touching
// the status when there is no ActiveState value.
bool parseUnitStatus(const std::string &showOutput, ServiceStatus &status) {
    std::string activeState, job, mainStatus;
    std::istringstream lines(showOutput);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "ActiveState") activeState = value;
        if (key == "Job") job = value;
        if (key == "ExecMainStatus") mainStatus = value;
    }
    if (activeState.empty()) return false;
    // A queued job is the change that was asked for and has not begun.
    bool jobQueued = !job.empty() && job != "0";
    status = ServiceStatus{};
    status.serviceType = kServiceOwnProcess;
    // The queued job decides the resting states. "active" with Job=57 is stop pending, and with
    // Job=0 or no job it is running; "inactive" with Job=57 is start pending with a 3000 ms hint.
    // "failed" falls into the last branch too, so without a job it reads as stopped.
    if (activeState == "activating") {
        status.currentState = kServiceStartPending;
    } else if (activeState == "deactivating") {
        status.currentState = kServiceStopPending;
    } else if (activeState == "active" || activeState == "reloading") {
        status.currentState = jobQueued ? kServiceStopPending : kServiceRunning;
    } else {
        status.currentState = jobQueued ? kServiceStartPending : kServiceStopped;
    }
    if (status.currentState == kServiceStartPending) status.waitHint = kStartPendingHintMs;
    if (status.currentState != kServiceStopped && status.currentState != kServiceStartPending)
        status.controlsAccepted = kServiceAcceptStop;
    // A missing ExecMainStatus leaves the text empty, which strtoul turns into 0.
    status.exitCode = static_cast<uint32_t>(std::strtoul(mainStatus.c_str(), nullptr, 10));
    return true;
}

} // namespace sonvane
