// Building the fixed-size event records.
#include "objects/tarnevent_queue.h"

#include <algorithm>
#include <cstring>

namespace {

// Size is deduced from the array, so each field gets its own limit: a 25-character serial in a
// 20-byte field keeps 19 characters and the terminator. The bound is tested before text[length] is
// read.
template <size_t Size> void copyText(char (&field)[Size], const char *text) {
    if (!text) text = "";
    size_t length = 0;
    while (length + 1 < Size && text[length] != '\0') ++length;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

} // namespace

PlugEvent PlugEvent::forModule(PlugEventKind kind, TarnModule *module) {
    // The empty braces zero each member, so the fields this kind does not use read as null, zero
    // or empty text.
    PlugEvent event{};
    event.kind = kind;
    event.module = module;
    return event;
}

PlugEvent PlugEvent::hubDiscovered(const char *serial, const char *url) {
    PlugEvent event{};
    event.kind = HUB_DISCOVERED;
    copyText(event.hubSerial, serial);
    copyText(event.hubUrl, url);
    return event;
}

DataEvent DataEvent::functionValue(TarnFunction *target, const char *value) {
    DataEvent event{};
    // The choice rests on null, not on length: an empty but non-null text is still a
    // FUNCTION_VALUE.
    event.kind = value ? FUNCTION_VALUE : FUNCTION_NOTIFIED;
    event.target = target;
    copyText(event.value, value);
    return event;
}

DataEvent DataEvent::timedReport(TarnFunction *sensor, double timestamp, const uint8_t *bytes,
                                 int32_t count, double duration) {
    DataEvent event{};
    event.kind = TIMED_REPORT;
    event.target = sensor;
    event.timestamp = timestamp;
    event.duration = duration;
    // A count of 25 becomes 19 and -1 becomes 0, which keeps the loop below inside report. Without
    // bytes the length is 0 whatever count says.
    event.reportLength = bytes ? std::clamp<int32_t>(count, 0, kReportCapacity) : 0;
    for (int32_t i = 0; i < event.reportLength; ++i) event.report[i] = bytes[i];
    return event;
}

DataEvent DataEvent::functionRefresh(TarnFunction *target) {
    DataEvent event{};
    event.kind = FUNCTION_REFRESH;
    event.target = target;
    return event;
}

DataEvent DataEvent::configChange(TarnFunction *module) {
    DataEvent event{};
    event.kind = CONFIG_CHANGE;
    event.target = module;
    return event;
}

DataEvent DataEvent::beaconChange(TarnFunction *module, int32_t beacon) {
    DataEvent event{};
    event.kind = BEACON_CHANGE;
    event.target = module;
    event.beacon = beacon;
    return event;
}
