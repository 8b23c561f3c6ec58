// A virtual module: its identity, the module function's attributes, the functions it
// carries, its flash (saved settings) and its device log.
#pragma once

#include "function.h"
#include "json.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vhub {

enum class ModuleKind { Hub, KnobDeck, TinyScreen };

struct ModuleIdentity {
    std::string serial;
    std::string productName;
    int productId = 0;
    int productRelease = 1;
    std::string firmwareRelease;
};

class Module {
  public:
    Module(ModuleKind kind, ModuleIdentity identity);
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    ModuleKind kind() const { return kind_; }
    const ModuleIdentity &identity() const { return identity_; }
    const std::string &serial() const { return identity_.serial; }
    const std::string &logicalName() const { return logicalName_; }
    int beacon() const { return beacon_; }

    Function &add(std::unique_ptr<Function> function);
    const std::vector<std::unique_ptr<Function>> &functions() const { return functions_; }
    Function *function(const std::string &id) const;

    // The "module" structure of api.json.
    JsonValue moduleJson(int64_t now) const;
    // The device's api.json without the hub's services: "module", then every function.
    JsonValue document(int64_t now) const;

    // Writes an attribute of the module function.
    int writeModule(const std::string &attribute, const std::string &value, int64_t now,
                    std::string &error);
    // Marks the settings as changed after a write to a setting attribute of any function.
    void settingsChanged() { persistentSettings_ = 2; }

    void saveSettings();
    void revertSettings();
    int saveCount() const { return saveCount_; }

    bool powered() const { return powered_; }
    void powerOff() { powered_ = false; }
    void powerOn(int64_t now);
    int64_t upTime(int64_t now) const { return powered_ ? now - poweredAt_ : 0; }
    // A reboot asked through rebootCountdown: due time in ms, 0 when none.
    int64_t rebootDue() const { return rebootDue_; }
    void clearReboot() { rebootDue_ = 0; }

    // Device log: lines appended by the module, read back by position ("logs.txt?pos=").
    void log(const std::string &line);
    std::string logSince(uint64_t position, uint64_t &next) const;
    std::string wholeLog() const { return logText_; }

  private:
    ModuleKind kind_;
    ModuleIdentity identity_;
    std::vector<std::unique_ptr<Function>> functions_;
    std::string logicalName_, savedLogicalName_;
    int luminosity_ = 50, savedLuminosity_ = 50;
    int beacon_ = 0;
    int persistentSettings_ = 0;
    int userVar_ = 0;
    int saveCount_ = 0;
    bool powered_ = false;
    int64_t poweredAt_ = 0;
    int64_t rebootDue_ = 0;
    // Log kept as text; logBase_ is the position of its first byte.
    std::string logText_;
    uint64_t logBase_ = 0;
};

} // namespace vhub
