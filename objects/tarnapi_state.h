// The facade's process-wide state, shared by the files that implement TarnAPI, TarnFunction,
// TarnModule and the device caches. Not for applications.
#pragma once

#include "objects/tarnapi.h"
#include "objects/tarndevice_cache.h"
#include "objects/tarnevent_queue_handlers.h"
#include "objects/tarnfunction.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TarnAPIState : public TarnEventServices {
  public:
    TarnAPIState();

    std::atomic<bool> initialized{false};
    std::atomic<bool> exceptionsDisabled{false};

    // The application's callbacks; copied out under callbacksLock before they are called.
    std::mutex callbacksLock;
    TarnAPI::LogCallback logCallback;
    TarnAPI::DeviceCallback deviceArrivalCallback;
    TarnAPI::DeviceCallback deviceRemovalCallback;
    TarnAPI::DeviceCallback deviceChangeCallback;
    TarnAPI::HubDiscoveryCallback hubDiscoveryCallback;

    std::recursive_mutex updateDeviceListLock;
    std::recursive_mutex handleEventsLock;
    // Guards functionCache and deviceCaches; never held during a request or a callback.
    std::recursive_mutex registryLock;
    std::map<std::string, std::unique_ptr<TarnFunction>> functionCache;
    std::map<int32_t, std::unique_ptr<TarnDeviceCache>> deviceCaches;

    std::mutex calibrationLock;
    std::map<int32_t, TarnCalibrationHandler> calibrationHandlers;

    TarnEventHandlers handlers;

    // TarnEventServices
    bool describeDevice(int32_t device, TarnDeviceInfo &info) override;
    TarnModule *findModule(const std::string &name) override;
    void presetModule(TarnModule *module, const TarnDeviceInfo &info) override;
    void resetDeviceCache(int32_t device) override;
    int32_t functionDescriptor(TarnFunction *function) override;
    TarnFunction *asFunction(TarnModule *module) override;
    bool hasPlugCallback(PlugEventKind kind) override;
};

TarnAPIState &tarnApiState();

// Formats "text (tarnapi:line)", the form of the facade's own directory messages.
std::string tarnApiMessage(const char *text, int line);
