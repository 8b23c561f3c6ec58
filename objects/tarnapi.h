// The static facade of the device library: start and stop, hubs, the device list, and the
// event loop that runs every application callback on the thread that calls refreshDevices,
// handleEvents or waitAndHandleEvents (the core's own threads only queue events).
//
// The facade's own operations never throw: they return a result code of core/tarnerror.h
// and leave the message in errmsg, which is written only when an error is returned.
#pragma once

#include "objects/tarnapi_context.h"
#include "objects/tarncalibration.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TarnFunction;
class TarnModule;

class TarnAPI {
  public:
    using LogCallback = std::function<void(const std::string &line)>;
    using DeviceCallback = std::function<void(TarnModule *module)>;
    using HubDiscoveryCallback =
        std::function<void(const std::string &serial, const std::string &url)>;

    static int32_t initialize(std::string &errmsg);
    // Stops the core and releases every object the library handed out; callbacks and the
    // exceptions setting stay. A later initialize starts afresh.
    static void release();
    static int32_t addHub(const std::string &url, std::string &errmsg);
    // Updates the device list and delivers the plug events (arrival, removal, change, hub
    // discovered) queued since the last call.
    static int32_t refreshDevices(std::string &errmsg);
    // Delivers the data events (values, timed reports, configuration and beacon changes).
    static int32_t handleEvents(std::string &errmsg);
    // Delivers data events for milliseconds, waiting for new ones in 2 ms slices.
    static int32_t waitAndHandleEvents(int32_t milliseconds, std::string &errmsg);
    static uint64_t tickCount();

    static void setLogHandler(LogCallback callback);
    // Also makes the next refreshDevices report every module already online as an arrival.
    static void setArrivalHandler(DeviceCallback callback);
    static void setRemovalHandler(DeviceCallback callback);
    static void setChangeHandler(DeviceCallback callback);
    static void setHubDiscoveryHandler(HubDiscoveryCallback callback);
    static void disableExceptions();
    static void enableExceptions();
    static bool exceptionsDisabled();
    static bool isInitialized();

    static TarnAPIContext &context();

    // The core's directory, for the object classes. Messages are in the core's
    // "text (tarnapi:line)" form.
    static int32_t resolveFunction(const std::string &className, const std::string &name,
                                   std::string &errmsg);
    // Functions of the class on any device after previous (0: from the first), in the
    // directory's order. Returns their number.
    static int32_t listFunctionsOfClass(const std::string &className, int32_t previous,
                                        std::vector<int32_t> &list, std::string &errmsg);
    static int32_t listFunctionsOfDevice(int32_t device, std::vector<int32_t> &list,
                                         std::string &errmsg);
    // Lets the core run its periodic USB work once, unless another thread is doing it.
    static int32_t pumpCoreEvents(std::string &errmsg);

    // Registrations of the object classes (no duplicates).
    static void addValueCallbackFunction(TarnFunction *function);
    static void removeValueCallbackFunction(TarnFunction *function);
    // function must implement TarnTimedReportTarget to receive the reports.
    static void addTimedReportFunction(TarnFunction *function);
    static void removeTimedReportFunction(TarnFunction *function);
    // Counted: once per configuration-change or beacon callback set, down once per cleared.
    static void addModuleCallback(TarnModule *module);
    static void removeModuleCallback(TarnModule *module);
    static int32_t moduleCallbackCount(TarnModule *module);
    static void registerCalibrationHandler(int32_t calibrationType, TarnCalibrationHandler handler);
    // Null when none is registered for the type.
    static TarnCalibrationHandler calibrationHandler(int32_t calibrationType);
};
