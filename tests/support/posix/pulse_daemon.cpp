/*
 * Runs a private PulseAudio server in a temporary directory, so tests don't touch the user's own.
 * env() ties it together: the same variables go to the daemon, to each pactl call and, through
 * exportEnvironment(), to the test process. They depend on dir_, so start() has to come first.
 */
#include "tests/support/pulse_daemon.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

namespace testsupport {

namespace {

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

} // namespace

bool PulseDaemon::start(const std::string &script) {
    // The old daemon must end before dir_ is replaced, since that deletes the directory it works
    // in.
    stop();
    error_.clear();
    dir_ = std::make_unique<TempDir>();
    const std::string base = dir_->path();
    for (const char *sub : {"/run", "/state", "/home"}) mkdir((base + sub).c_str(), 0700);
    // Without daemonizing, the server stays the direct child, so process_ can watch and stop it.
    if (!process_.start({"pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                         "--disallow-exit", "--use-pid-file=no",
                         "--log-target=file:" + base + "/pa.log"},
                        env())) {
        error_ = "pulseaudio could not be started";
        return false;
    }
    // Ready after about 0.1 s here; the bound allows for a loaded machine.
    for (int i = 0; i < 400; ++i) {
        if (pactl({"info"}) == 0) return true;
        // A daemon that has exited ends the wait early. Otherwise the pauses alone add up to 400 *
        // 25 ms, or 10 seconds.
        if (!process_.running()) break;
        sleepMs(25);
    }
    error_ = "pulseaudio did not come up; log:\n" + log();
    stop();
    return false;
}

// Leaves dir_ in place, so the log can still be read afterwards.
void PulseDaemon::stop() {
    process_.stop();
}

std::string PulseDaemon::server() const {
    return dir_ ? "unix:" + dir_->path() + "/run/native" : std::string();
}

std::vector<std::string> PulseDaemon::env() const {
    if (!dir_) return {};
    const std::string base = dir_->path();
    return {"PULSE_SERVER=" + server(),         "PULSE_RUNTIME_PATH=" + base + "/run",
            "XDG_RUNTIME_DIR=" + base + "/run", "PULSE_STATE_PATH=" + base + "/state",
            "HOME=" + base + "/home",           "DBUS_SESSION_BUS_ADDRESS="};
}

void PulseDaemon::exportEnvironment() const {
    for (const std::string &entry : env()) {
        std::string::size_type eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
}

int PulseDaemon::pactl(const std::vector<std::string> &args, std::string *output) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = runCommand(argv, output, env(), 20000);
    if (output != nullptr)
        while (!output->empty() && (output->back() == '\n' || output->back() == '\r'))
            output->pop_back();
    return status;
}

// An empty result means either that pactl failed or that it printed nothing; pactl() tells the two
// apart.
std::string PulseDaemon::pactlText(const std::vector<std::string> &args) const {
    std::string output;
    return pactl(args, &output) == 0 ? output : std::string();
}

std::string PulseDaemon::log() const {
    return dir_ ? readFile(dir_->path() + "/pa.log") : "";
}

} // namespace testsupport
