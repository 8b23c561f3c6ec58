// The real program against the virtual hub and a private PulseAudio daemon with three null
// sinks (spk "Speakers (USB Audio)", hp "Headphones (High Definition Audio Device)", line
// "Line Out (2- Dock)", spk the default): the pieces a user would meet, each stopped by its
// PID when the test ends.
#pragma once

#include "tests/support/process.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/virtualhub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace paneltest {

inline int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Polls until the condition holds or timeoutMs pass.
inline bool eventually(const std::function<bool()> &condition, int timeoutMs = 10000) {
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (nowMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// How Sonvane is told to reach the hub.
enum class HubAddress { Http, Bare };

inline const char *addressName(HubAddress form) {
    return form == HubAddress::Http ? "http" : "bare address (WebSocket)";
}

inline void PrintTo(HubAddress form, std::ostream *out) {
    *out << addressName(form);
}

// Test names for the address forms.
inline std::string addressLabel(const ::testing::TestParamInfo<HubAddress> &param) {
    return param.param == HubAddress::Http ? "Http" : "WebSocket";
}

class PanelRun {
  public:
    ~PanelRun() { stop(); }

    // Starts PulseAudio, the virtual hub (with its options) and Sonvane; false with a reason
    // in failure() when a piece does not come up.
    bool start(const std::vector<std::string> &hubOptions = {}, HubAddress form = HubAddress::Http,
               const std::vector<std::string> &extraEnv = {}) {
        if (!pulse.start(TARN_SOURCE_DIR "/scripts/lib/null-sinks.pa")) {
            failure_ = pulse.error();
            return false;
        }
        if (!hub.start(hubOptions)) {
            failure_ = "virtual hub did not start: " + hub.output();
            return false;
        }
        const std::string address =
            form == HubAddress::Http ? hub.url() : "127.0.0.1:" + std::to_string(hub.httpPort());
        testsupport::writeFile(root.path() + "/etc/Tarnwick/Tarn-Sonvane/address", address);
        std::vector<std::string> env = pulse.env();
        env.push_back("SONVANE_ROOT=" + root.path());
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        if (!program.start({std::string(TARN_BIN_DIR) + "/sonvane"}, env, outputPath(),
                           outputPath())) {
            failure_ = "sonvane did not start";
            return false;
        }
        return true;
    }

    void stop() {
        program.stop();
        hub.stop();
        pulse.stop();
    }

    // The log's messages, without their time stamps.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::istringstream in(testsupport::readFile(logPath()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.size() > 20 ? line.substr(20) : "");
        return lines;
    }
    int logCount(const std::string &message) const {
        int n = 0;
        for (const std::string &line : logLines()) n += line == message;
        return n;
    }
    bool waitForLog(const std::string &message, int count = 1, int timeoutMs = 15000) const {
        return eventually([&] { return logCount(message) >= count; }, timeoutMs);
    }
    // Lines that begin with the text.
    int logCountStartingWith(const std::string &start) const {
        int n = 0;
        for (const std::string &line : logLines()) n += line.rfind(start, 0) == 0;
        return n;
    }
    bool waitUntilRunning() const { return waitForLog("All set, now running..."); }
    // The log and the program's console, for failure messages.
    std::string diagnostics() const {
        return "log:\n" + testsupport::readFile(logPath()) + "\nconsole:\n" +
               testsupport::readFile(outputPath()) + "\nhub:\n" + hub.output();
    }

    std::string defaultSink() const { return pulse.pactlText({"get-default-sink"}); }
    // The default sink's volume in percent as pactl shows it (first channel), -1 if unknown.
    int volumePercent(const std::string &sink = "@DEFAULT_SINK@") const {
        std::string text = pulse.pactlText({"get-sink-volume", sink});
        size_t slash = text.find('/');
        size_t percent = text.find('%', slash);
        if (slash == std::string::npos || percent == std::string::npos) return -1;
        return std::stoi(text.substr(slash + 1, percent - slash - 1));
    }
    bool muted(const std::string &sink = "@DEFAULT_SINK@") const {
        return pulse.pactlText({"get-sink-mute", sink}) == "Mute: yes";
    }

    std::string logPath() const { return root.path() + "/var/log/Tarnwick/Sonvane/log.txt"; }
    std::string outputPath() const { return root.path() + "/console.txt"; }
    const std::string &failure() const { return failure_; }

    testsupport::TempDir root;
    testsupport::PulseDaemon pulse;
    testsupport::VirtualHub hub;
    testsupport::ChildProcess program;

  private:
    std::string failure_;
};

// The hub's display commands, texts only.
inline std::vector<std::string> displayTexts(testsupport::VirtualHub &hub) {
    std::vector<std::string> texts;
    for (const testsupport::HubCommandRecord &r : hub.displayCommands()) texts.push_back(r.text);
    return texts;
}

} // namespace paneltest
