// The virtual hub: its own module and the modules on its three ports, the topology that
// decides which of them a client can reach, the documents it serves about them, and the
// notifications every change produces. One lock guards all of it: callers hold mutex()
// around every other call.
#pragma once

#include "json.h"
#include "module.h"
#include "notifyformat.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vhub {

class NotificationLog;
class Recorder;
class ColorLedCluster;
class Display;

struct HubConfig {
    std::string address = "127.0.0.1";
    int httpPort = 4444;
    ModuleIdentity hub{"THUBETH1-0A1B2", "TarnHub-Ethernet", 14, 1, "61020"};
    ModuleIdentity knob{"TKNDCK01-3C4D5", "Tarn-KnobDeck", 81, 1, "61015"};
    ModuleIdentity screen{"TSCRN016-6E7F8", "Tarn-TinyScreen", 82, 1, "61012"};
    // Module on each port: "knob", "screen" or "" for none.
    std::array<std::string, 3> ports{"knob", "screen", ""};
    // Functions left out of the directory, as "<module>.<function id>".
    std::vector<std::string> disabled;
    bool userPassword = false;
    bool adminPassword = false;
    bool compact = true;
    ValueEncoding encoding = ValueEncoding::Text;
    // The protocol list of info.json; empty: HTTP on the hub's port.
    std::vector<std::string> infoProtocols;
    double timeScale = 1.0;
};

class Hub {
  public:
    Hub(const HubConfig &config, NotificationLog &notifications, Recorder &recorder);
    ~Hub();
    std::mutex &mutex() { return mutex_; }
    const HubConfig &config() const { return config_; }

    // The port in use, once the listener is bound (it may have been chosen by the system).
    void setHttpPort(int port);
    void start(int64_t now);
    // Timers: modules coming back after a power cycle, reboots, display sequences.
    void tick(int64_t now);

    Module &hubModule() { return *hub_; }
    Module &knob() { return *knob_; }
    Module &screen() { return *screen_; }
    ColorLedCluster &leds();
    Display &display();
    // "hub", "knob", "screen" or a serial number.
    Module *moduleByName(const std::string &name);
    // A module a client can reach now (hub on, module on an enabled port and powered).
    bool visible(const Module &m) const;
    Module *visibleDevice(const std::string &serial);
    std::vector<Module *> visibleDevices();
    int deviceIndex(const Module &m);

    JsonValue document(Module &m, int64_t now);
    std::string infoJson() const;

    // An attribute write from a client; kWriteOk or an HTTP status with the reason in error.
    int writeAttribute(Module &m, const std::string &functionId, const std::string &attribute,
                       const std::string &value, int64_t now, std::string &error);
    // An upload to "upload.html" of a device.
    int upload(Module &m, const std::string &name, const std::string &content, int64_t now,
               std::string &error);

    // Driven by a person or a test.
    bool turn(int knob, int detents, int64_t now);
    bool press(int button, bool down, int value, int64_t now);
    void powerCycle(Module &m, int offMs, int64_t now);
    // The whole hub: connections close and it listens again after offMs.
    void powerCycleHub(int offMs, int64_t now);
    bool setPort(int port, const std::string &module, int64_t now);
    bool setFunctionEnabled(Module &m, const std::string &functionId, bool enabled, int64_t now);
    void injectNotification(const std::string &line);

    // The hub's power, read without the lock by the network side: while off it accepts no
    // connections; a new boot count closes those of the previous run.
    bool off() const { return off_; }
    uint64_t bootCount() const { return boots_; }

    // Compares the state with what clients were last told and sends the differences.
    void sync(int64_t now);

  private:
    struct FunctionSnapshot {
        std::string logicalName, value;
        bool enabled = true;
    };
    struct ModuleSnapshot {
        bool visible = false;
        std::string logicalName;
        int beacon = 0;
        uint64_t logEnd = 0;
        std::map<std::string, FunctionSnapshot> functions;
    };
    void updatePorts(int64_t now);
    void takeSnapshot(Module &m, ModuleSnapshot &s, int64_t now);
    void notify(const std::string &line);

    HubConfig config_;
    NotificationLog &notifications_;
    Recorder &recorder_;
    std::mutex mutex_;
    std::unique_ptr<Module> hub_, knob_, screen_;
    std::array<Module *, 3> ports_{};
    std::map<std::string, int> indices_;
    std::map<const Module *, ModuleSnapshot> told_;
    std::map<const Module *, int64_t> powerOnAt_;
    std::array<bool, 3> portEnabled_{true, true, true};
    std::atomic<bool> off_{false};
    std::atomic<uint64_t> boots_{0};
    int64_t hubOnAt_ = 0;
};

} // namespace vhub
