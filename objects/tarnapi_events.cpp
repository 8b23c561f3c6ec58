// The event loop: the device-list refresh that delivers plug events, and the handling of
// data events, on the application's thread.
#include "objects/tarnapi.h"

#include "core/tarnapi.h"
#include "core/tarncontext.h"
#include "objects/tarnapi_state.h"
#include "objects/tarncore_requests.h"
#include "objects/tarnmodule.h"
#include "objects/tarntimed_report_target.h"

#include <vector>

namespace {

// Formats of timed reports the sensors decode: 0 to 2. Later formats are not ours to guess.
constexpr int32_t kLastKnownReportFormat = 2;
// The longest single wait. It makes waitAndHandleEvents pump the core again about every 2 ms even
// when no handler wakes it.
constexpr uint64_t kSliceMs = 2;

// At most one of the two copies is filled, according to the kind. The callback runs after the lock
// is released, so it may itself change the handlers. If it was cleared after the event was queued,
// the event is dropped.
void dispatchPlug(TarnAPIState &state, const PlugEvent &event) {
    TarnAPI::DeviceCallback deviceCallback;
    TarnAPI::HubDiscoveryCallback hubCallback;
    {
        std::lock_guard<std::mutex> guard(state.callbacksLock);
        switch (event.kind) {
        case DEVICE_ARRIVAL:
            deviceCallback = state.deviceArrivalCallback;
            break;
        case DEVICE_REMOVAL:
            deviceCallback = state.deviceRemovalCallback;
            break;
        case DEVICE_CHANGE:
            deviceCallback = state.deviceChangeCallback;
            break;
        case HUB_DISCOVERED:
            hubCallback = state.hubDiscoveryCallback;
            break;
        }
    }
    if (deviceCallback) deviceCallback(event.module);
    if (hubCallback) hubCallback(event.hubSerial, event.hubUrl);
}

void dispatchData(const DataEvent &event) {
    switch (event.kind) {
    case FUNCTION_VALUE:
        event.target->deliverValue(event.value);
        break;
    case TIMED_REPORT: {
        // The first element is the format: a report starting with 3 is dropped, one starting with
        // 2 passes. An empty report has no format to test and is delivered empty.
        if (event.reportLength > 0 && event.report[0] > kLastKnownReportFormat) break;
        if (auto *sensor = dynamic_cast<TarnTimedReportTarget *>(event.target)) {
            std::vector<int32_t> report(event.report, event.report + event.reportLength);
            sensor->handleTimedReport(event.timestamp, event.duration, report);
        }
        break;
    }
    case FUNCTION_REFRESH:
        event.target->isOnline();
        break;
    case CONFIG_CHANGE:
        if (auto *module = dynamic_cast<TarnModule *>(event.target)) module->deliverConfigChange();
        break;
    case BEACON_CHANGE:
        if (auto *module = dynamic_cast<TarnModule *>(event.target))
            module->deliverBeacon(event.beacon);
        break;
    // Nothing is delivered for this kind; the event just leaves the queue.
    case FUNCTION_NOTIFIED:
        break;
    }
}

} // namespace

// Tests the core's context rather than the initialized flag, and never starts the library, unlike
// refreshDevices.
int32_t TarnAPI::pumpCoreEvents(std::string &errmsg) {
    if (!tarnContextGet()) {
        errmsg = tarnApiMessage("API not initialized", 3652);
        return TARN_NOT_INITIALIZED;
    }
    return tarnCoreRequests().handleEvents(errmsg);
}

int32_t TarnAPI::refreshDevices(std::string &errmsg) {
    if (!isInitialized()) {
        int32_t rc = initialize(errmsg);
        if (rc < 0) return rc;
    }
    TarnAPIState &state = tarnApiState();
    // Held until the plug events are delivered, which keeps other threads out. The lock is
    // recursive so that a plug callback may call refreshDevices again on the same thread.
    std::lock_guard<std::recursive_mutex> guard(state.updateDeviceListLock);
    std::string message;
    int32_t result = tarnCoreRequests().updateDeviceList(false, message);
    // The pump is skipped after a failed update, so message keeps the first error. It is copied to
    // errmsg only at the end, which leaves errmsg untouched on success.
    if (result >= 0) result = pumpCoreEvents(message);
    // Events queued before a failure are still the application's to see.
    state.handlers.plugEvents.drain([&](const PlugEvent &event) { dispatchPlug(state, event); });
    if (result < 0) errmsg = message;
    return result;
}

int32_t TarnAPI::handleEvents(std::string &errmsg) {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::recursive_mutex> guard(state.handleEventsLock);
    std::string message;
    int32_t rc = pumpCoreEvents(message);
    // Unlike refreshDevices, a failure returns before the drain: the data events stay queued for a
    // later call.
    if (rc < 0) {
        errmsg = message;
        return rc;
    }
    state.handlers.dataEvents.drain(dispatchData);
    return 0;
}

// Started at tick 1000 with 5 ms, it ends at 1005: events are handled at once, then after slices
// ending at about 1002, 1004 and 1006. The last slice is not cut at the end time, so the call can
// overrun slightly. Zero or a negative time handles events without waiting.
int32_t TarnAPI::waitAndHandleEvents(int32_t milliseconds, std::string &errmsg) {
    TarnAPIState &state = tarnApiState();
    const uint64_t start = tickCount();
    const uint64_t end = start + static_cast<uint64_t>(milliseconds > 0 ? milliseconds : 0);
    for (;;) {
        int32_t rc = handleEvents(errmsg);
        if (rc < 0) return rc;
        if (tickCount() < end) {
            // Fetched anew in each round, because a callback run by handleEvents may have released
            // the library.
            tarnContext *ctx = tarnContextGet();
            if (!ctx) {
                errmsg = tarnApiMessage("API not initialized", 3687);
                return TARN_NOT_INITIALIZED;
            }
            const uint64_t sliceEnd = tickCount() + kSliceMs;
            for (uint64_t now = tickCount(); now < sliceEnd; now = tickCount()) {
                std::string message;
                rc = pumpCoreEvents(message);
                if (rc < 0) {
                    errmsg = message;
                    return rc;
                }
                // The handlers set the wake-up event when they queue a data event, so that
                // it is delivered now rather than at the end of the slice.
                if (state.handlers.dataEvents.size() > 0) break;
                // now is below sliceEnd inside the loop, so the unsigned difference is at least 1
                // and cannot wrap into a huge time-out.
                tarnEventWait(ctx->wakeUpEvent, static_cast<unsigned>(sliceEnd - now));
                if (state.handlers.dataEvents.size() > 0) break;
            }
        }
        if (tickCount() >= end) {
            // An event that came in during the last slice is not left for the next call.
            if (state.handlers.dataEvents.size() > 0) return handleEvents(errmsg);
            return 0;
        }
    }
}
