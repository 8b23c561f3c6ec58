/*
 * Translates the core's device and function descriptors into events that name objects. Device
 * notifications go through moduleOf; plug events are queued when the application has set a
 * callback of that kind, configuration and beacon events when the module's callback count is above
 * zero. Value and report notifications are matched by descriptor against the registered objects,
 * with one event queued per match. The list getters return copies taken under listsLock, so the
 * services are called after it is released.
 */
#include "objects/tarnevent_queue_handlers.h"

#include <algorithm>

namespace {

// The descriptor of a function not (yet) found in the directory; it names no function.
constexpr int32_t kUnresolved = -1;

// Compares pointers. A second entry for the same object would queue each of its events twice.
template <typename T> void addOnce(std::vector<T *> &list, T *item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// An item that is not listed is ignored, so removing twice does no harm.
template <typename T> void removeFirst(std::vector<T *> &list, T *item) {
    auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) list.erase(found);
}

} // namespace

TarnEventHandlers::TarnEventHandlers(TarnEventServices &eventServices) : services(eventServices) {}

void TarnEventHandlers::addValueCallbackFunction(TarnFunction *function) {
    std::lock_guard<std::mutex> guard(listsLock);
    addOnce(valueCallbackFunctions, function);
}

void TarnEventHandlers::removeValueCallbackFunction(TarnFunction *function) {
    std::lock_guard<std::mutex> guard(listsLock);
    removeFirst(valueCallbackFunctions, function);
}

void TarnEventHandlers::addTimedReportFunction(TarnFunction *sensor) {
    std::lock_guard<std::mutex> guard(listsLock);
    addOnce(timedReportFunctions, sensor);
}

void TarnEventHandlers::removeTimedReportFunction(TarnFunction *sensor) {
    std::lock_guard<std::mutex> guard(listsLock);
    removeFirst(timedReportFunctions, sensor);
}

void TarnEventHandlers::addModuleCallback(TarnModule *module) {
    std::lock_guard<std::mutex> guard(listsLock);
    // The subscript creates a missing entry with count 0, so the first callback brings it to 1.
    ++moduleCallbackCounts[module];
}

void TarnEventHandlers::removeModuleCallback(TarnModule *module) {
    std::lock_guard<std::mutex> guard(listsLock);
    auto found = moduleCallbackCounts.find(module);
    // Two callbacks set and one cleared leave a count of 1, and events go on. An entry that falls
    // to 0 stays in the map, where moduleCallbackCount reads it like a missing one.
    if (found != moduleCallbackCounts.end() && found->second > 0) --found->second;
}

std::vector<TarnFunction *> TarnEventHandlers::valueCallbackFunctionList() const {
    std::lock_guard<std::mutex> guard(listsLock);
    return valueCallbackFunctions;
}

std::vector<TarnFunction *> TarnEventHandlers::timedReportFunctionList() const {
    std::lock_guard<std::mutex> guard(listsLock);
    return timedReportFunctions;
}

int32_t TarnEventHandlers::moduleCallbackCount(TarnModule *module) const {
    std::lock_guard<std::mutex> guard(listsLock);
    auto found = moduleCallbackCounts.find(module);
    return found == moduleCallbackCounts.end() ? 0 : found->second;
}

// Each queue locks itself while it is emptied, and listsLock is taken only afterwards, so no two
// of these locks are held together.
void TarnEventHandlers::clear() {
    plugEvents.clear();
    dataEvents.clear();
    std::lock_guard<std::mutex> guard(listsLock);
    valueCallbackFunctions.clear();
    timedReportFunctions.clear();
    moduleCallbackCounts.clear();
}

// Also fills info, which callers pass on to presetModule. Null means that the core could not
// describe the device or that no module was found, and the callers then queue nothing.
TarnModule *TarnEventHandlers::moduleOf(int32_t device, TarnDeviceInfo &info) {
    if (!services.describeDevice(device, info)) return nullptr;
    return services.findModule(info.serialNumber + ".module");
}

void TarnEventHandlers::onDeviceArrival(int32_t device) {
    // Done first and whether or not an arrival callback is set, since the device may have come
    // back by another path.
    services.resetDeviceCache(device);
    // Callbacks set while their device was away start working once it is back.
    for (TarnFunction *function : valueCallbackFunctionList()) {
        if (services.functionDescriptor(function) == kUnresolved)
            dataEvents.push(DataEvent::functionRefresh(function));
    }
    // Tested only after the loop above, so functions waiting for their device get their refresh
    // even when the application does not listen for arrivals.
    if (!services.hasPlugCallback(DEVICE_ARRIVAL)) return;
    TarnDeviceInfo info;
    TarnModule *module = moduleOf(device, info);
    if (!module) return;
    // Done before the push, so the module already carries the new information when the
    // application's thread takes the event.
    services.presetModule(module, info);
    plugEvents.push(PlugEvent::forModule(DEVICE_ARRIVAL, module));
}

void TarnEventHandlers::onDeviceRemoval(int32_t device) {
    if (!services.hasPlugCallback(DEVICE_REMOVAL)) return;
    TarnDeviceInfo info;
    TarnModule *module = moduleOf(device, info);
    if (module) plugEvents.push(PlugEvent::forModule(DEVICE_REMOVAL, module));
}

void TarnEventHandlers::onDeviceChange(int32_t device) {
    if (!services.hasPlugCallback(DEVICE_CHANGE)) return;
    TarnDeviceInfo info;
    TarnModule *module = moduleOf(device, info);
    if (!module) return;
    services.presetModule(module, info);
    plugEvents.push(PlugEvent::forModule(DEVICE_CHANGE, module));
}

void TarnEventHandlers::onBeaconChange(int32_t device, int32_t beacon) {
    TarnDeviceInfo info;
    TarnModule *module = moduleOf(device, info);
    if (!module || moduleCallbackCount(module) <= 0) return;
    // The event's target is a TarnFunction, so the module is converted by the services rather than
    // cast here, where both classes are only declared.
    dataEvents.push(DataEvent::beaconChange(services.asFunction(module), beacon));
}

void TarnEventHandlers::onConfigChange(int32_t device) {
    TarnDeviceInfo info;
    TarnModule *module = moduleOf(device, info);
    if (!module || moduleCallbackCount(module) <= 0) return;
    services.presetModule(module, info);
    dataEvents.push(DataEvent::configChange(services.asFunction(module)));
}

void TarnEventHandlers::onFunctionValue(int32_t function, const char *value) {
    // Without this test a notification with descriptor -1 would match each listed function that is
    // still unresolved.
    if (function == kUnresolved) return;
    // The loop does not stop at the first match: objects found under different names can stand for
    // the same function, and each gets its own event.
    for (TarnFunction *listed : valueCallbackFunctionList()) {
        if (services.functionDescriptor(listed) == function)
            dataEvents.push(DataEvent::functionValue(listed, value));
    }
}

void TarnEventHandlers::onTimedReport(int32_t function, double timestamp, const uint8_t *bytes,
                                      int32_t count, double duration) {
    if (function == kUnresolved) return;
    for (TarnFunction *sensor : timedReportFunctionList()) {
        if (services.functionDescriptor(sensor) == function)
            dataEvents.push(DataEvent::timedReport(sensor, timestamp, bytes, count, duration));
    }
}

// No module lookup takes place here. The event copies both texts, so it does not depend on the
// core's buffers afterwards.
void TarnEventHandlers::onHubDiscovered(const char *serial, const char *url) {
    if (services.hasPlugCallback(HUB_DISCOVERED))
        plugEvents.push(PlugEvent::hubDiscovered(serial, url));
}
