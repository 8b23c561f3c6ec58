// The library's settings object: device-list validity, network time-out and the lifetime
// of cached attribute values and device descriptions.
#pragma once

#include "objects/tarnapi_context_settings.h"

#include <cstdint>
#include <string>

class TarnAPIContext {
  public:
    // The one context of the process, over tarnProcessCoreSettings().
    static TarnAPIContext &process();

    explicit TarnAPIContext(TarnCoreSettings &coreSettings);

    virtual void setDeviceListValidity(int32_t seconds);
    virtual int32_t deviceListValidity();
    virtual std::string addUdevRule(bool force);
    virtual void setNetworkTimeout(int32_t milliseconds);
    virtual int32_t networkTimeout();
    virtual void setCacheValidity(uint64_t milliseconds);
    virtual uint64_t cacheValidity();
    virtual ~TarnAPIContext() = default;

    uint64_t cacheValidityMs = 5;

  private:
    TarnCoreSettings &core;
};
