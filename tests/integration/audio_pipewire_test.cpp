// The audio directory against PipeWire's Pulse server, as desktops now ship it: a private
// session bus, PipeWire, its session manager (which owns the default sink) and
// pipewire-pulse, all in a folder of the test's own and stopped by their PIDs.
#include "app/audio_com_error.h"
#include "app/audio_endpoint_directory.h"
#include "app/audio_text.h"
#include "app/posix/audio_platform_pulse.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

using namespace sonvane;
using testsupport::ChildProcess;
using testsupport::TempDir;

namespace {

// The name goes into the shell command unquoted, so it must be a plain word.
bool onPath(const std::string &program) {
    return testsupport::runCommand({"sh", "-c", "command -v " + program}) == 0;
}

// Tests the condition up to 300 times with 50 ms after each miss, so it gives up after about 15 s
// plus the time the conditions take.
bool poll(const std::function<bool()> &condition) {
    for (int i = 0; i < 300; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class PipeWireSession {
  public:
    // Brings the daemons up in the order they depend on each other and waits for each stage; on
    // failure *why names the stage and the later ones are not started.
    bool start(std::string *why) {
        const std::string base = dir_.path();
        for (const char *sub : {"/run", "/home"}) mkdir((base + sub).c_str(), 0700);
        // Set before any child starts: the daemons and pactl all get these settings, which keep
        // them on this folder's sockets instead of the desktop's.
        env_ = {"XDG_RUNTIME_DIR=" + base + "/run",
                "HOME=" + base + "/home",
                "PULSE_RUNTIME_PATH=" + base + "/run/pulse",
                "PULSE_SERVER=" + server(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + base + "/bus",
                "DISPLAY="};
        // The socket file appearing in the folder is the sign of readiness; the poll is skipped
        // when the process could not be started.
        if (!bus_.start(
                {"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + base + "/bus"},
                env_, base + "/dbus.log", base + "/dbus.log") ||
            !poll([&] { return access((base + "/bus").c_str(), F_OK) == 0; })) {
            *why = "no session bus";
            return false;
        }
        if (!pipewire_.start({"pipewire"}, env_, base + "/pipewire.log", base + "/pipewire.log") ||
            !poll([&] { return access((base + "/run/pipewire-0").c_str(), F_OK) == 0; })) {
            *why = "pipewire did not start";
            return false;
        }
        // Both are clients of PipeWire, so its socket must exist by now. No file is awaited here:
        // a successful pactl info shows that the Pulse server really answers.
        if (!sessionManager_.start({"wireplumber"}, env_, base + "/wireplumber.log",
                                   base + "/wireplumber.log") ||
            !pulse_.start({"pipewire-pulse"}, env_, base + "/pipewire-pulse.log",
                          base + "/pipewire-pulse.log") ||
            !poll([&] { return pactl({"info"}) == 0; })) {
            *why = "pipewire-pulse did not answer";
            return false;
        }
        return true;
    }

    std::string server() const { return "unix:" + dir_.path() + "/run/pulse/native"; }

    int pactl(const std::vector<std::string> &args, std::string *output = nullptr) const {
        std::vector<std::string> argv{"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        int status = testsupport::runCommand(argv, output, env_, 20000);
        // Without the final newline the answer "spk\n" becomes "spk" and can be compared with a
        // sink name.
        if (output != nullptr)
            while (!output->empty() && output->back() == '\n') output->pop_back();
        return status;
    }
    std::string pactlText(const std::vector<std::string> &args) const {
        std::string output;
        return pactl(args, &output) == 0 ? output : std::string();
    }

  private:
    // Declared first, hence destroyed last: the daemons' sockets and logs lie in it.
    TempDir dir_;
    std::vector<std::string> env_;
    // Stopped in the reverse order of their start.
    ChildProcess bus_, pipewire_, sessionManager_, pulse_;
};

class ChangeWaiter {
  public:
    // The handler keeps a pointer to this object, so the waiter must outlive the directory it is
    // given to.
    AudioEndpointDirectory::ChangeHandler handler() {
        return [this](int kind) {
            std::lock_guard<std::mutex> guard(mutex_);
            kinds_.push_back(kind);
            arrived_.notify_all();
        };
    }
    int count(int kind) {
        std::lock_guard<std::mutex> guard(mutex_);
        int n = 0;
        for (int k : kinds_) n += k == kind ? 1 : 0;
        return n;
    }
    // True once more than seen callbacks of the kind have arrived and the condition holds. The
    // condition runs with mutex_ held, so it must not call count(), which would lock the same
    // mutex again.
    bool waitFor(int kind, int seen, const std::function<bool()> &condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The test is repeated when a callback arrives and a last time when 15 s are over; the
        // condition is not evaluated until the count is high enough.
        return arrived_.wait_for(lock, std::chrono::seconds(15), [&] {
            int n = 0;
            for (int k : kinds_) n += k == kind ? 1 : 0;
            return n > seen && condition();
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<int> kinds_;
};

std::string markedDefault(const std::vector<AudioEndpoint> &list) {
    for (const AudioEndpoint &e : list)
        if (e.isDefault) return audioTextToUtf8(e.id);
    return "";
}

TEST(AudioPipeWire, DirectoryWorksOnPipeWiresPulseServer) {
    for (const char *program : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse"})
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    PipeWireSession session;
    std::string why;
    ASSERT_TRUE(session.start(&why)) << why;
    for (const char *sink : {"spk", "hp"})
        ASSERT_EQ(
            session.pactl({"load-module", "module-null-sink", std::string("sink_name=") + sink}),
            0);
    // The session manager picks a default once it has seen the sinks.
    ASSERT_TRUE(poll([&] {
        // Any other answer, an empty one after a failed pactl included, keeps the poll going.
        std::string current = session.pactlText({"get-default-sink"});
        return current == "spk" || current == "hp";
    }));

    ChangeWaiter changes;
    AudioEndpointDirectory directory(createPulseAudioPlatform(session.server()), changes.handler());
    std::vector<std::string> listed, pactlListed;
    for (const AudioEndpoint &e : directory.endpoints()) listed.push_back(audioTextToUtf8(e.id));
    std::istringstream lines(session.pactlText({"list", "short", "sinks"}));
    for (std::string line; std::getline(lines, line);) {
        // A short line starts with the index and the name; a line with fewer than two fields is
        // passed over.
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name) pactlListed.push_back(name);
    }
    EXPECT_EQ(listed, pactlListed);
    // The session manager may still settle its choice; the directory follows it.
    EXPECT_TRUE(poll([&] {
        return markedDefault(directory.endpoints()) == session.pactlText({"get-default-sink"});
    }));

    // Takes the sink that is not the default, so the call has to change something: hp gives spk,
    // spk gives hp.
    const std::string target = markedDefault(directory.endpoints()) == "hp" ? "spk" : "hp";
    directory.setDefaultEndpoint(audioTextFromUtf8(target));
    ASSERT_TRUE(
        changes.waitFor(1, 0, [&] { return markedDefault(directory.endpoints()) == target; }));
    EXPECT_EQ(session.pactlText({"get-default-sink"}), target);
    // The session manager must not put its own choice back.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(session.pactlText({"get-default-sink"}), target);
    EXPECT_EQ(markedDefault(directory.endpoints()), target);

    directory.defaultEndpointVolume().setMasterVolumeLevelScalar(0.25f);
    // Kind 2 reports volume changes, kind 1 the list and its default.
    ASSERT_TRUE(changes.waitFor(2, 0, [] { return true; }));
    EXPECT_NE(session.pactlText({"get-sink-volume", target}).find("25%"), std::string::npos);

    // Taken before the load: the callbacks of the default change must not count as news of the new
    // sink.
    const int seen = changes.count(1);
    ASSERT_EQ(session.pactl({"load-module", "module-null-sink", "sink_name=usb"}), 0);
    EXPECT_TRUE(changes.waitFor(1, seen, [&] {
        for (const AudioEndpoint &e : directory.endpoints())
            if (e.id == u"usb") return true;
        return false;
    }));
}

} // namespace
