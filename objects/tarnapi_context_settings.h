// The two library settings that the core itself uses (device-list validity and network
// time-out), behind one small interface so that TarnAPIContext does not care where they
// are kept.
#pragma once

#include <atomic>
#include <cstdint>

class TarnCoreSettings {
  public:
    virtual ~TarnCoreSettings() = default;
    virtual void setDeviceListValidityMs(int64_t milliseconds) = 0;
    virtual int64_t deviceListValidityMs() const = 0;
    virtual void setNetworkTimeoutMs(int32_t milliseconds) = 0;
    virtual int32_t networkTimeoutMs() const = 0;
};

// Keeps the settings in the object layer, with the library's defaults. The core reads and
// writes them from its own threads, hence the atomics.
class TarnLocalCoreSettings : public TarnCoreSettings {
  public:
    static constexpr int64_t kDefaultDeviceListValidityMs = 10000;
    static constexpr int32_t kDefaultNetworkTimeoutMs = 20000;

    void setDeviceListValidityMs(int64_t milliseconds) override;
    int64_t deviceListValidityMs() const override;
    void setNetworkTimeoutMs(int32_t milliseconds) override;
    int32_t networkTimeoutMs() const override;

  private:
    std::atomic<int64_t> deviceListValidity{kDefaultDeviceListValidityMs};
    std::atomic<int32_t> networkTimeout{kDefaultNetworkTimeoutMs};
};

// Where the process keeps them: the store TarnAPIContext::process() works on, which hands
// every change on to the core.
TarnCoreSettings &tarnProcessCoreSettings();
// Hands the process's settings to a core that has just started: the core forgets them when
// it stops.
void tarnApplyCoreSettings();
