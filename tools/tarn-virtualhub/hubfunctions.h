// The hub's own functions: its network interface and its three downstream ports.
#pragma once

#include "function.h"

namespace vhub {

// The network interface as clients see it. Address and passwords are fixed at construction; of the
// attributes handled by writeOwn, discoverable alone can be changed.
class NetworkFunction : public Function {
  public:
    NetworkFunction(std::string address, int httpPort, bool userPassword, bool adminPassword);
    std::string advertisedValue(int64_t now) const override;
    bool isSetting(const std::string &attribute) const override;
    // Replaces the configured port once the listener is bound, since the system may have chosen
    // another one.
    void setHttpPort(int port) { httpPort_ = port; }

  protected:
    void addAttributes(JsonValue &object, int64_t now) const override;
    int writeOwn(const std::string &attribute, const std::string &value, int64_t now,
                 std::string &error) override;
    // Saving copies the live value and restoring copies it back, so a write that was not saved is
    // lost on restore.
    void saveOwnSettings() override { savedDiscoverable_ = discoverable_; }
    void restoreOwnSettings() override { discoverable_ = savedDiscoverable_; }

  private:
    std::string address_;
    int httpPort_;
    bool userPassword_, adminPassword_;
    int discoverable_ = 1, savedDiscoverable_ = 1;
};

// Port states as the hub reports them.
enum PortState { kPortOff = 0, kPortStarting = 1, kPortRunning = 2 };

// A port has two independent values: enabled_, which clients write, and state, which the hub sets.
// A new port is enabled while its state is still kPortOff.
class HubPortFunction : public Function {
  public:
    explicit HubPortFunction(int number);
    std::string advertisedValue(int64_t now) const override;
    bool acceptsLogicalName() const override { return false; }
    bool isSetting(const std::string &attribute) const override;
    bool enabled() const { return enabled_ != 0; }
    // Set by the hub from its topology.
    int state = kPortOff;

  protected:
    void addAttributes(JsonValue &object, int64_t now) const override;
    int writeOwn(const std::string &attribute, const std::string &value, int64_t now,
                 std::string &error) override;
    void saveOwnSettings() override { savedEnabled_ = enabled_; }
    void restoreOwnSettings() override { enabled_ = savedEnabled_; }

  private:
    // Both start at 1, so a restore before any save leaves the port enabled.
    int enabled_ = 1, savedEnabled_ = 1;
};

} // namespace vhub
