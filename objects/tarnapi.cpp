// The facade's life cycle, hub registration, callback setters and registrations.
#include "objects/tarnapi.h"

#include "core/tarnapi.h"
#include "core/tarncontext.h"
#include "objects/tarnapi_state.h"
#include "objects/tarncore_requests.h"
#include "objects/tarndevice_cache.h"
#include "objects/tarnmodule.h"

#include <cstdio>

// Defined with the core handlers.
void tarnApiRegisterCoreHandlers();

TarnAPIState &tarnApiState() {
    static TarnAPIState state;
    return state;
}

std::string tarnApiMessage(const char *text, int line) {
    char message[TARN_ERRMSG_SIZE];
    std::snprintf(message, sizeof message, "%s (tarnapi:%d)", text, line);
    return message;
}

int32_t TarnAPI::initialize(std::string &errmsg) {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::recursive_mutex> guard(state.registryLock);
    if (state.initialized) return 0;
    char message[TARN_ERRMSG_SIZE] = "";
    int32_t rc = tarnapiStartAPI(message);
    // A core already started by someone else in the process is the one we work with.
    if (rc < 0 && !(rc == TARN_DEVICE_BUSY && tarnContextGet())) {
        errmsg = message;
        return rc;
    }
    tarnApplyCoreSettings();
    tarnApiRegisterCoreHandlers();
    for (int32_t type = 0; type <= 20; ++type)
        registerCalibrationHandler(type, tarnLinearCalibrationHandler);
    registerCalibrationHandler(30, tarnLinearCalibrationHandler);
    state.initialized = true;
    return 0;
}

void TarnAPI::release() {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::recursive_mutex> updating(state.updateDeviceListLock);
    std::lock_guard<std::recursive_mutex> handling(state.handleEventsLock);
    if (!state.initialized) return;
    // The core's threads are gone once this returns, so nothing queues behind our back.
    tarnapiStopAPI();
    state.handlers.clear();
    TarnDeviceCache::clearAllDeviceCaches();
    {
        std::lock_guard<std::recursive_mutex> guard(state.registryLock);
        state.functionCache.clear();
    }
    {
        std::lock_guard<std::mutex> guard(state.calibrationLock);
        state.calibrationHandlers.clear();
    }
    state.initialized = false;
}

bool TarnAPI::isInitialized() {
    return tarnApiState().initialized;
}

int32_t TarnAPI::addHub(const std::string &url, std::string &errmsg) {
    int32_t rc = initialize(errmsg);
    if (rc < 0) return rc;
    return tarnCoreRequests().registerHub(url, errmsg);
}

uint64_t TarnAPI::tickCount() {
    return tarnapiTickCount();
}

TarnAPIContext &TarnAPI::context() {
    return TarnAPIContext::process();
}

void TarnAPI::setLogHandler(LogCallback callback) {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::mutex> guard(state.callbacksLock);
    state.logCallback = std::move(callback);
}

void TarnAPI::setArrivalHandler(DeviceCallback callback) {
    std::string ignored;
    initialize(ignored);
    TarnAPIState &state = tarnApiState();
    {
        std::lock_guard<std::mutex> guard(state.callbacksLock);
        state.deviceArrivalCallback = std::move(callback);
    }
    if (!isInitialized()) return;
    for (TarnModule *module = TarnModule::first(); module; module = module->next()) {
        if (!module->isOnline()) continue;
        int32_t device = module->descriptor() & 0xFFFF;
        tarnContext *ctx = tarnContextGet();
        if (!ctx) return;
        tarnLockEnter(ctx->deviceCallbackLock);
        state.handlers.onDeviceArrival(device);
        tarnLockLeave(ctx->deviceCallbackLock);
    }
}

void TarnAPI::setRemovalHandler(DeviceCallback callback) {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::mutex> guard(state.callbacksLock);
    state.deviceRemovalCallback = std::move(callback);
}

void TarnAPI::setChangeHandler(DeviceCallback callback) {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::mutex> guard(state.callbacksLock);
    state.deviceChangeCallback = std::move(callback);
}

void TarnAPI::setHubDiscoveryHandler(HubDiscoveryCallback callback) {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::mutex> guard(state.callbacksLock);
    state.hubDiscoveryCallback = std::move(callback);
}

void TarnAPI::disableExceptions() {
    tarnApiState().exceptionsDisabled = true;
}

void TarnAPI::enableExceptions() {
    tarnApiState().exceptionsDisabled = false;
}

bool TarnAPI::exceptionsDisabled() {
    return tarnApiState().exceptionsDisabled;
}

void TarnAPI::addValueCallbackFunction(TarnFunction *function) {
    tarnApiState().handlers.addValueCallbackFunction(function);
}

void TarnAPI::removeValueCallbackFunction(TarnFunction *function) {
    tarnApiState().handlers.removeValueCallbackFunction(function);
}

void TarnAPI::addTimedReportFunction(TarnFunction *function) {
    tarnApiState().handlers.addTimedReportFunction(function);
}

void TarnAPI::removeTimedReportFunction(TarnFunction *function) {
    tarnApiState().handlers.removeTimedReportFunction(function);
}

void TarnAPI::addModuleCallback(TarnModule *module) {
    tarnApiState().handlers.addModuleCallback(module);
}

void TarnAPI::removeModuleCallback(TarnModule *module) {
    tarnApiState().handlers.removeModuleCallback(module);
}

int32_t TarnAPI::moduleCallbackCount(TarnModule *module) {
    return tarnApiState().handlers.moduleCallbackCount(module);
}

void TarnAPI::registerCalibrationHandler(int32_t calibrationType, TarnCalibrationHandler handler) {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::mutex> guard(state.calibrationLock);
    state.calibrationHandlers[calibrationType] = handler;
}

TarnCalibrationHandler TarnAPI::calibrationHandler(int32_t calibrationType) {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::mutex> guard(state.calibrationLock);
    auto found = state.calibrationHandlers.find(calibrationType);
    return found == state.calibrationHandlers.end() ? nullptr : found->second;
}
