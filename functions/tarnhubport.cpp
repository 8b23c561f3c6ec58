/*
 * Keeps a hub port's three changing attributes in cached fields and passes its new values to the
 * application. parseAttributes fills the fields from a JSON node, and the getters read them
 * through current, under the object's lock. New values go to the typed callback when one is set,
 * otherwise to the base class.
 */
#include "functions/tarnhubport.h"

#include "objects/tarnsensor_typed_callback.h"

#include <memory>

TarnHubPort::TarnHubPort(const std::string &name) : TarnFunction("HubPort", name) {}

TarnHubPort::~TarnHubPort() = default;

TarnHubPort *TarnHubPort::find(const std::string &name) {
    return static_cast<TarnHubPort *>(findInCache("HubPort", name, [&] {
        return std::unique_ptr<TarnFunction>(std::make_unique<TarnHubPort>(name));
    }));
}

void TarnHubPort::parseAttributes(const TarnJSONObject &node) {
    if (node.hasMember("enabled")) cachedEnabled = node.getIntMember("enabled");
    if (node.hasMember("portState")) cachedPortState = node.getIntMember("portState");
    if (node.hasMember("baudRate")) cachedBaudRate = node.getIntMember("baudRate");
    TarnFunction::parseAttributes(node);
}

void TarnHubPort::deliverValue(const std::string &value) {
    HubPortValueCallback callback;
    {
        // Only the copy is made under the lock, so the callback runs without this guard and can be
        // replaced meanwhile.
        std::lock_guard<std::recursive_mutex> guard(lock);
        callback = hubPortValueCallback;
    }
    if (callback) {
        callback(this, value);
        return;
    }
    TarnFunction::deliverValue(value);
}

int32_t TarnHubPort::setValueCallback(HubPortValueCallback callback) {
    return tarnRegisterTypedCallback(*this, lock, cachedAdvertisedValue, hubPortValueCallback,
                                     std::move(callback));
}

template <typename T> T TarnHubPort::current(const T &field, T invalid) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // A failed load yields the invalid value even if an older reading is still cached.
    return loadIfStale() ? field : invalid;
}

int32_t TarnHubPort::enabled() {
    return current(cachedEnabled, ENABLED_INVALID);
}

int32_t TarnHubPort::portState() {
    return current(cachedPortState, PORTSTATE_INVALID);
}

int32_t TarnHubPort::baudRate() {
    return current(cachedBaudRate, BAUDRATE_INVALID);
}
