/*
 * Every accessor is a single atomic load or store, so several threads can call them without a
 * lock; the two values are independent.
 */
#include "objects/tarnapi_context_settings.h"

void TarnLocalCoreSettings::setDeviceListValidityMs(int64_t milliseconds) {
    deviceListValidity = milliseconds;
}

int64_t TarnLocalCoreSettings::deviceListValidityMs() const {
    return deviceListValidity;
}

void TarnLocalCoreSettings::setNetworkTimeoutMs(int32_t milliseconds) {
    networkTimeout = milliseconds;
}

int32_t TarnLocalCoreSettings::networkTimeoutMs() const {
    return networkTimeout;
}
