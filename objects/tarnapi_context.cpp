#include "objects/tarnapi_context.h"

TarnAPIContext &TarnAPIContext::process() {
    static TarnAPIContext context(tarnProcessCoreSettings());
    return context;
}

TarnAPIContext::TarnAPIContext(TarnCoreSettings &coreSettings) : core(coreSettings) {}

void TarnAPIContext::setDeviceListValidity(int32_t seconds) {
    core.setDeviceListValidityMs(static_cast<int64_t>(seconds) * 1000);
}

int32_t TarnAPIContext::deviceListValidity() {
    return static_cast<int32_t>(core.deviceListValidityMs() / 1000);
}

// Device access rules are a matter of the system's device manager; the library does not
// write them, on any platform, and says so in the text callers already know.
std::string TarnAPIContext::addUdevRule(bool force) {
    return "error: Only available on Linux (tarnapi:96)";
}

void TarnAPIContext::setNetworkTimeout(int32_t milliseconds) {
    core.setNetworkTimeoutMs(milliseconds);
}

int32_t TarnAPIContext::networkTimeout() {
    return core.networkTimeoutMs();
}

void TarnAPIContext::setCacheValidity(uint64_t milliseconds) {
    cacheValidityMs = milliseconds;
}

uint64_t TarnAPIContext::cacheValidity() {
    return cacheValidityMs;
}
