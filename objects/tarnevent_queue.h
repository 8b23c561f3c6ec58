// The facade's two event queues. The core's handlers record fixed-size events on the
// core's threads; the application drains them on its own thread, where the callbacks run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class TarnFunction;
class TarnModule;

enum PlugEventKind {
    DEVICE_ARRIVAL = 0,
    DEVICE_REMOVAL = 1,
    DEVICE_CHANGE = 2,
    HUB_DISCOVERED = 4
};

struct PlugEvent {
    // Room for the terminator included; longer texts are cut.
    static constexpr size_t kSerialSize = 20;
    static constexpr size_t kUrlSize = 68;

    static PlugEvent forModule(PlugEventKind kind, TarnModule *module);
    // Null texts are taken as empty.
    static PlugEvent hubDiscovered(const char *serial, const char *url);

    PlugEventKind kind;
    TarnModule *module; // DEVICE_ARRIVAL, DEVICE_REMOVAL, DEVICE_CHANGE
    char hubSerial[kSerialSize];
    char hubUrl[kUrlSize];
};

enum DataEventKind {
    FUNCTION_NOTIFIED = 0,
    FUNCTION_VALUE = 1,
    TIMED_REPORT = 2,
    FUNCTION_REFRESH = 3,
    CONFIG_CHANGE = 4,
    BEACON_CHANGE = 5
};

struct DataEvent {
    static constexpr size_t kValueSize = 16; // terminator included
    static constexpr int32_t kReportCapacity = 19;

    // FUNCTION_VALUE with the value, or FUNCTION_NOTIFIED when there is none.
    static DataEvent functionValue(TarnFunction *target, const char *value);
    // At most kReportCapacity bytes are kept; a negative count or no bytes keeps none.
    static DataEvent timedReport(TarnFunction *sensor, double timestamp, const uint8_t *bytes,
                                 int32_t count, double duration);
    static DataEvent functionRefresh(TarnFunction *target);
    // module is the module as the function it is.
    static DataEvent configChange(TarnFunction *module);
    static DataEvent beaconChange(TarnFunction *module, int32_t beacon);

    DataEventKind kind;
    TarnFunction *target; // a TarnModule for CONFIG_CHANGE and BEACON_CHANGE
    char value[kValueSize];
    int32_t beacon;
    double timestamp; // seconds
    double duration;  // seconds
    int32_t reportLength;
    int32_t report[kReportCapacity];
};

// A FIFO that any number of threads may push to and pop from at once; each push and pop
// is atomic, so events from one producer come out in the order that producer pushed them.
template <typename Event> class TarnEventQueue {
  public:
    void push(const Event &event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }

    // Takes the oldest event; false when the queue is empty.
    bool pop(Event &oldest) {
        std::lock_guard<std::mutex> guard(lock);
        if (events.empty()) return false;
        oldest = events.front();
        events.pop_front();
        return true;
    }

    // Hands the events queued at the time of the call to dispatch, oldest first, one at a
    // time and with the queue unlocked, so that dispatch may call into the library and
    // queue more. Those, like events the core pushes meanwhile, wait for the next drain:
    // a device flooding notifications cannot keep the caller here for ever. Returns the
    // number dispatched.
    template <typename Dispatch> size_t drain(Dispatch dispatch) {
        size_t pending = size();
        size_t dispatched = 0;
        Event event;
        while (dispatched < pending && pop(event)) {
            ++dispatched;
            dispatch(event);
        }
        return dispatched;
    }

    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        events.clear();
    }

    size_t size() const {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }

  private:
    mutable std::mutex lock;
    std::deque<Event> events;
};
