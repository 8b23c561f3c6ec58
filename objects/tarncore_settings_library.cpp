// The process's library settings: kept here for reading back, and handed to the core, which
// applies the device-list validity to its enumeration and the network time-out to requests.
#include "objects/tarnapi_context_settings.h"

#include "core/tarnapi.h"
#include "core/tarnapi_enum.h"

#include <cstdint>
#include <limits>

namespace {

class LibraryCoreSettings : public TarnLocalCoreSettings {
  public:
    void setDeviceListValidityMs(int64_t milliseconds) override {
        TarnLocalCoreSettings::setDeviceListValidityMs(milliseconds);
        applyDeviceListValidity();
    }
    void setNetworkTimeoutMs(int32_t milliseconds) override {
        TarnLocalCoreSettings::setNetworkTimeoutMs(milliseconds);
        applyNetworkTimeout();
    }

    void applyDeviceListValidity() const {
        // The core takes 0 for its default; a caller asking for no validity at all wants
        // every update to look at the hubs again, which the shortest validity gives.
        int64_t ms = deviceListValidityMs();
        const int64_t most = std::numeric_limits<uint32_t>::max();
        tarnapiSetDeviceListValidity(static_cast<uint32_t>(ms < 1 ? 1 : ms > most ? most : ms));
    }
    void applyNetworkTimeout() const {
        int32_t ms = networkTimeoutMs();
        tarnapiSetNetworkTimeout(ms > 0 ? static_cast<uint32_t>(ms) : 0);
    }
};

LibraryCoreSettings &librarySettings() {
    static LibraryCoreSettings settings;
    return settings;
}

} // namespace

TarnCoreSettings &tarnProcessCoreSettings() {
    return librarySettings();
}

void tarnApplyCoreSettings() {
    librarySettings().applyDeviceListValidity();
    librarySettings().applyNetworkTimeout();
}
