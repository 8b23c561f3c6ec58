// A private PulseAudio daemon for tests (Linux): its own runtime, state and home folders, no
// D-Bus, loaded with a script of the caller's (usually scripts/lib/null-sinks.pa), stopped by
// its PID. Clients reach it through env() or server(); pactl() runs pactl against it.
#pragma once

#include "tests/support/process.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class PulseDaemon {
  public:
    PulseDaemon() = default;
    ~PulseDaemon() { stop(); }
    PulseDaemon(const PulseDaemon &) = delete;
    PulseDaemon &operator=(const PulseDaemon &) = delete;

    // Starts the daemon with the script (-n -F script) and waits, bounded, until it answers.
    // On failure error() tells why, with the daemon's log.
    bool start(const std::string &script);
    void stop();
    int pid() const { return process_.pid(); }

    // The server string, e.g. "unix:/tmp/x/run/native".
    std::string server() const;
    // PULSE_SERVER, PULSE_RUNTIME_PATH, XDG_RUNTIME_DIR, PULSE_STATE_PATH, HOME and an empty
    // DBUS_SESSION_BUS_ADDRESS, as "NAME=value".
    std::vector<std::string> env() const;
    // Sets env() in this process, for clients that read only the environment.
    void exportEnvironment() const;

    // Runs pactl with the arguments against this daemon; returns its exit status. With output
    // given, it receives stdout and stderr with trailing line ends removed.
    int pactl(const std::vector<std::string> &args, std::string *output = nullptr) const;
    // pactl's output, or "" when it failed.
    std::string pactlText(const std::vector<std::string> &args) const;

    std::string log() const;
    const std::string &error() const { return error_; }

  private:
    std::unique_ptr<TempDir> dir_;
    ChildProcess process_;
    std::string error_;
};

} // namespace testsupport
