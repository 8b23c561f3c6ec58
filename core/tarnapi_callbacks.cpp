// The ten callback slots: their setters and the calls that raise them.
#include "core/tarnapi.h"

#include "core/tarncontext.h"

// Setting a slot starts the core, so that a handler registered first is not lost.
#define SET_SLOT(slot, fn)                                                                         \
    do {                                                                                           \
        tarnContext *ctx = tarnContextGet();                                                       \
        if (!ctx) {                                                                                \
            tarnErrorCode rc = tarnapiStartAPI(nullptr);                                           \
            if (rc < 0) return rc;                                                                 \
            ctx = tarnContextGet();                                                                \
        }                                                                                          \
        tarnLockEnter(ctx->hubRegistryLock);                                                       \
        tarnCallbackStore(ctx->callbacks.slot, fn);                                                \
        tarnLockLeave(ctx->hubRegistryLock);                                                       \
        return TARN_SUCCESS;                                                                       \
    } while (0)

// Keeps one function pointer per event in the context and calls it when the core raises that
// event. The setters go through SET_SLOT, which finds or starts the context and writes the slot
// under hubRegistryLock. The tarnCall functions go through RAISE, which loads the slot once into a
// local, tests that copy and calls it, so clearing the slot in between cannot lead to a call
// through null. They do not take hubRegistryLock; the slot access relies on tarnCallbackStore and
// tarnCallbackLoad alone.
tarnErrorCode tarnapiSetLogCallback(tarnLogCallback fn) {
    // SET_SLOT returns on every path, so nothing placed after it would run. When the start fails,
    // its negative code is returned and fn is not stored.
    SET_SLOT(log, fn);
}
tarnErrorCode tarnapiSetDeviceLogCallback(tarnDeviceLogCallback fn) {
    SET_SLOT(deviceLog, fn);
}
tarnErrorCode tarnapiSetDeviceArrivalCallback(tarnDeviceCallback fn) {
    // Arrival, change, configuration change and removal share the type tarnDeviceCallback, so the
    // compiler does not notice when a setter names the wrong one of these slots.
    SET_SLOT(deviceArrival, fn);
}
tarnErrorCode tarnapiSetDeviceChangeCallback(tarnDeviceCallback fn) {
    SET_SLOT(deviceChange, fn);
}
tarnErrorCode tarnapiSetBeaconCallback(tarnBeaconCallback fn) {
    SET_SLOT(beaconChange, fn);
}
tarnErrorCode tarnapiSetDeviceConfigChangeCallback(tarnDeviceCallback fn) {
    SET_SLOT(deviceConfigChange, fn);
}
tarnErrorCode tarnapiSetDeviceRemovalCallback(tarnDeviceCallback fn) {
    SET_SLOT(deviceRemoval, fn);
}
tarnErrorCode tarnapiSetFunctionValueCallback(tarnFunctionValueCallback fn) {
    // Storing does not wait for functionCallbackLock. A call that has already loaded the old
    // function can still run it after this setter returns, so the old function must stay callable
    // for a while.
    SET_SLOT(functionValue, fn);
}
tarnErrorCode tarnapiSetTimedReportCallback(tarnTimedReportCallback fn) {
    SET_SLOT(timedReport, fn);
}
tarnErrorCode tarnapiSetHubDiscoveryCallback(tarnHubDiscoveryCallback fn) {
    SET_SLOT(hubDiscovery, fn);
}

// Runs the slot's function, when set, holding the given lock (none when lockField is null).
#define RAISE(slot, lockField, ...)                                                                \
    do {                                                                                           \
        tarnContext *ctx = tarnContextGet();                                                       \
        if (!ctx) return;                                                                          \
        auto fn = tarnCallbackLoad(ctx->callbacks.slot);                                           \
        if (!fn) return;                                                                           \
        tarnLock *lock = lockField;                                                                \
        if (lock) tarnLockEnter(lock);                                                             \
        fn(__VA_ARGS__);                                                                           \
        if (lock) tarnLockLeave(lock);                                                             \
    } while (0)

void tarnCallDeviceLog(tarnDeviceDescriptor device, const char *line) {
    // No lock is held here, so the handler can run on several threads at the same time.
    RAISE(deviceLog, nullptr, device, line);
}
void tarnCallDeviceArrival(tarnDeviceDescriptor device) {
    // The ctx in the lock argument is the local variable that RAISE declares; it exists only
    // inside the macro. An empty slot returns before the lock is taken.
    RAISE(deviceArrival, ctx->deviceCallbackLock, device);
}
void tarnCallDeviceChange(tarnDeviceDescriptor device) {
    RAISE(deviceChange, ctx->deviceCallbackLock, device);
}
// Uses the function lock although it reports a device: beacon changes take turns with function
// values and timed reports, but can overlap an arrival or a removal.
void tarnCallBeaconChange(tarnDeviceDescriptor device, int beacon) {
    RAISE(beaconChange, ctx->functionCallbackLock, device, beacon);
}
void tarnCallDeviceConfigChange(tarnDeviceDescriptor device) {
    RAISE(deviceConfigChange, ctx->deviceCallbackLock, device);
}
void tarnCallDeviceRemoval(tarnDeviceDescriptor device) {
    RAISE(deviceRemoval, ctx->deviceCallbackLock, device);
}
void tarnCallFunctionValue(tarnFunctionDescriptor function, const char *value) {
    RAISE(functionValue, ctx->functionCallbackLock, function, value);
}
void tarnCallTimedReport(tarnFunctionDescriptor function, double timestamp, const uint8_t *bytes,
                         int count, double duration) {
    RAISE(timedReport, ctx->functionCallbackLock, function, timestamp, bytes, count, duration);
}
void tarnCallHubDiscovery(const char *serial, const char *url) {
    // Shares deviceCallbackLock with the four device events, so a slow discovery handler holds
    // those up as well.
    RAISE(hubDiscovery, ctx->deviceCallbackLock, serial, url);
}
