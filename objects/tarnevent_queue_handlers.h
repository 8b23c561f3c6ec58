// The handlers the facade gives the core: each turns one core notification into queued
// events, and nothing else (no request, no application callback), since the core calls
// them on its own threads. The lists of objects that asked for data events live here too,
// guarded by one lock, because the application changes them while the core reads them.
#pragma once

#include "objects/tarnevent_queue.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// What the core knows of a device.
struct TarnDeviceInfo {
    std::string serialNumber;
    std::string productName;
    int32_t productId = 0;
};

// What the handlers need from the core and from the object classes. The facade implements
// it over the core's directory, TarnModule::find, the device caches and the function
// objects. The handlers never call it with their own lock held.
class TarnEventServices {
  public:
    virtual ~TarnEventServices() = default;
    // The core's information on the device; false unless the core answered with success.
    virtual bool describeDevice(int32_t device, TarnDeviceInfo &info) = 0;
    // The module object found under name (a serial number followed by ".module").
    virtual TarnModule *findModule(const std::string &name) = 0;
    // Sets the module's serial number, product name and product id from info and expires
    // its cache, so that its next attribute read reloads.
    virtual void presetModule(TarnModule *module, const TarnDeviceInfo &info) = 0;
    // Drops the device's cached description and device path.
    virtual void resetDeviceCache(int32_t device) = 0;
    // The function's descriptor, -1 while it is unresolved.
    virtual int32_t functionDescriptor(TarnFunction *function) = 0;
    // The module as the function it is.
    virtual TarnFunction *asFunction(TarnModule *module) = 0;
    // Whether the application set the callback for that kind of plug event.
    virtual bool hasPlugCallback(PlugEventKind kind) = 0;
};

class TarnEventHandlers {
  public:
    explicit TarnEventHandlers(TarnEventServices &eventServices);

    // Drained by refreshDevices and by handleEvents.
    TarnEventQueue<PlugEvent> plugEvents;
    TarnEventQueue<DataEvent> dataEvents;

    // Registrations made by the object classes. Adding an object already listed does
    // nothing; the module counts go up by one per callback set and down by one per
    // callback cleared, never below zero.
    void addValueCallbackFunction(TarnFunction *function);
    void removeValueCallbackFunction(TarnFunction *function);
    // Sensors, as the functions they are.
    void addTimedReportFunction(TarnFunction *sensor);
    void removeTimedReportFunction(TarnFunction *sensor);
    void addModuleCallback(TarnModule *module);
    void removeModuleCallback(TarnModule *module);
    std::vector<TarnFunction *> valueCallbackFunctionList() const;
    std::vector<TarnFunction *> timedReportFunctionList() const;
    int32_t moduleCallbackCount(TarnModule *module) const;

    // Empties both queues, without dispatching, and every registration.
    void clear();

    // The core's notifications.
    void onDeviceArrival(int32_t device);
    void onDeviceRemoval(int32_t device);
    void onDeviceChange(int32_t device);
    void onBeaconChange(int32_t device, int32_t beacon);
    void onConfigChange(int32_t device);
    // value is null when the function notified without one.
    void onFunctionValue(int32_t function, const char *value);
    void onTimedReport(int32_t function, double timestamp, const uint8_t *bytes, int32_t count,
                       double duration);
    void onHubDiscovered(const char *serial, const char *url);

  private:
    TarnModule *moduleOf(int32_t device, TarnDeviceInfo &info);

    TarnEventServices &services;
    mutable std::mutex listsLock;
    std::vector<TarnFunction *> valueCallbackFunctions;
    std::vector<TarnFunction *> timedReportFunctions;
    std::map<TarnModule *, int32_t> moduleCallbackCounts;
};
