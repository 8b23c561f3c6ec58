// What the core calls on its own threads: each handler only queues events (see
// objects/tarnevent_queue_handlers.h), except the two log handlers, which hand their line on
// at once.
#include "core/tarnapi.h"
#include "core/tarncontext.h"
#include "objects/tarnapi_state.h"
#include "objects/tarnmodule.h"

namespace {

// Ends a wait of waitAndHandleEvents as soon as there is something to deliver.
void wakeUpEventLoop() {
    // The core may have no context, for instance when it is not running, so the pointer is tested
    // before its event is touched.
    if (tarnContext *ctx = tarnContextGet()) tarnEventSet(ctx->wakeUpEvent);
}

void onLog(const char *line, int length) {
    TarnAPIState &state = tarnApiState();
    TarnAPI::LogCallback callback;
    {
        // The callback is copied under the lock and called after it is released: callbacksLock is
        // not recursive, so a log handler that replaced a callback while it was held would
        // deadlock.
        std::lock_guard<std::mutex> guard(state.callbacksLock);
        callback = state.logCallback;
    }
    // A length of zero or less still reaches the callback, as an empty line.
    if (callback && line) callback(std::string(line, length > 0 ? static_cast<size_t>(length) : 0));
}

void onDeviceLog(tarnDeviceDescriptor device, const char *line) {
    TarnDeviceInfo info;
    // A line from a device that the core can no longer describe is dropped, because the module's
    // name is built from the serial number in info.
    if (!line || !tarnApiState().describeDevice(device, info)) return;
    TarnModule *module = TarnModule::find(info.serialNumber + ".module");
    TarnModule::LogCallback callback = module->logCallbackOf();
    if (callback) callback(module, line);
}

// The wake-up only makes a waiting loop look again: if no data event is queued by then, it goes on
// waiting for the rest of its slice.
void onArrival(tarnDeviceDescriptor device) {
    tarnApiState().handlers.onDeviceArrival(device);
    wakeUpEventLoop();
}

// There is no wake-up here: waitAndHandleEvents watches the data queue only, while plug events
// stay queued until refreshDevices drains them.
void onRemoval(tarnDeviceDescriptor device) {
    tarnApiState().handlers.onDeviceRemoval(device);
}

void onChange(tarnDeviceDescriptor device) {
    tarnApiState().handlers.onDeviceChange(device);
}

void onBeacon(tarnDeviceDescriptor device, int beacon) {
    tarnApiState().handlers.onBeaconChange(device, beacon);
    wakeUpEventLoop();
}

void onConfigChange(tarnDeviceDescriptor device) {
    tarnApiState().handlers.onConfigChange(device);
    wakeUpEventLoop();
}

void onFunctionValue(tarnFunctionDescriptor function, const char *value) {
    tarnApiState().handlers.onFunctionValue(function, value);
    wakeUpEventLoop();
}

void onTimedReport(tarnFunctionDescriptor function, double timestamp, const uint8_t *bytes,
                   int count, double duration) {
    tarnApiState().handlers.onTimedReport(function, timestamp, bytes, count, duration);
    wakeUpEventLoop();
}

void onHubDiscovered(const char *serial, const char *url) {
    tarnApiState().handlers.onHubDiscovered(serial, url);
}

} // namespace

// From here on the core may call these handlers from its own threads, so whatever they reach
// through tarnApiState() must be ready before this runs.
void tarnApiRegisterCoreHandlers() {
    tarnapiSetLogCallback(onLog);
    tarnapiSetDeviceLogCallback(onDeviceLog);
    tarnapiSetDeviceArrivalCallback(onArrival);
    tarnapiSetDeviceChangeCallback(onChange);
    tarnapiSetBeaconCallback(onBeacon);
    tarnapiSetDeviceConfigChangeCallback(onConfigChange);
    tarnapiSetDeviceRemovalCallback(onRemoval);
    tarnapiSetFunctionValueCallback(onFunctionValue);
    tarnapiSetTimedReportCallback(onTimedReport);
    tarnapiSetHubDiscoveryCallback(onHubDiscovered);
}

// handlers is the last data member, so the locks and callbacks it can reach through this object
// are constructed before it and destroyed after it.
TarnAPIState::TarnAPIState() : handlers(*this) {}

// info is filled only on success. After false it holds what the caller put there, and the core's
// message is discarded.
bool TarnAPIState::describeDevice(int32_t device, TarnDeviceInfo &info) {
    tarnDeviceInfo core{};
    char errmsg[TARN_ERRMSG_SIZE] = "";
    if (tarnapiDescribeDevice(device, &core, errmsg) != 0) return false;
    info.serialNumber = core.serial;
    info.productName = core.productName;
    info.productId = core.deviceId;
    return true;
}

TarnModule *TarnAPIState::findModule(const std::string &name) {
    return TarnModule::find(name);
}

void TarnAPIState::presetModule(TarnModule *module, const TarnDeviceInfo &info) {
    module->preset(info.serialNumber, info.productName, info.productId);
}

void TarnAPIState::resetDeviceCache(int32_t device) {
    TarnDeviceCache::cacheForDevice(device)->reset();
}

int32_t TarnAPIState::functionDescriptor(TarnFunction *function) {
    return function->descriptor();
}

// The implicit conversion to the base class needs the complete type of TarnModule, which this file
// gets from objects/tarnmodule.h.
TarnFunction *TarnAPIState::asFunction(TarnModule *module) {
    return module;
}

// The answer holds only for the moment of the call: a callback may be set or cleared before the
// event is delivered, so dispatchPlug tests its own copy again.
bool TarnAPIState::hasPlugCallback(PlugEventKind kind) {
    std::lock_guard<std::mutex> guard(callbacksLock);
    switch (kind) {
    case DEVICE_ARRIVAL:
        return static_cast<bool>(deviceArrivalCallback);
    case DEVICE_REMOVAL:
        return static_cast<bool>(deviceRemovalCallback);
    case DEVICE_CHANGE:
        return static_cast<bool>(deviceChangeCallback);
    case HUB_DISCOVERED:
        return static_cast<bool>(hubDiscoveryCallback);
    }
    // Reached only for a value outside the four kinds above.
    return false;
}
