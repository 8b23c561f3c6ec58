// An in-memory stand-in for what the event handlers ask of the core and the object
// classes, with a fixed cast of devices, modules, functions and a sensor.
#pragma once

#include "objects/tarnevent_queue_handlers.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace eventtest {

// Objects of the object layer are only ever handled by address here: distinct addresses
// stand for them and are never dereferenced.
inline unsigned char *tokenAddress(int n) {
    // There are 16 slots of 64 bytes, so n must stay within 0 to 15. The alignment makes each slot
    // address a multiple of 64, and a static in an inline function is one object for the whole
    // program, so a token has the same address in each source file that asks for it.
    alignas(64) static unsigned char storage[64 * 16];
    return storage + 64 * n;
}

// The address depends on the number alone, not on T. A module and a function with the same number
// would compare equal as void pointers, which is why the members of TestServices use each number
// once across both types.
template <typename T> T *token(int n) {
    return reinterpret_cast<T *>(tokenAddress(n));
}

constexpr int32_t kKnobDeck = 1;   // a device with a module object
constexpr int32_t kTinyScreen = 2; // another
constexpr int32_t kUnknown = 3;    // the core does not describe it
constexpr int32_t kDecoderDescriptor = 0x00050001;
constexpr int32_t kButtonDescriptor = 0x00060001;
constexpr int32_t kSensorDescriptor = 0x00070001;

// Gives fixed answers to the queries and records the two actions, presetModule and
// resetDeviceCache, for the tests to collect with takePresets and takeResets. The records are
// guarded by the lock, so handlers may run on another thread. The callbacks set is not guarded:
// fill it before another thread can call hasPlugCallback.
class TestServices : public TarnEventServices {
  public:
    TarnModule *const knobDeck = token<TarnModule>(1);
    TarnModule *const tinyScreen = token<TarnModule>(2);
    TarnFunction *const knobDeckFunction = token<TarnFunction>(3);
    TarnFunction *const tinyScreenFunction = token<TarnFunction>(4);
    TarnFunction *const decoder = token<TarnFunction>(5);      // resolved
    TarnFunction *const decoderAgain = token<TarnFunction>(6); // same function, another name
    TarnFunction *const button = token<TarnFunction>(7);
    TarnFunction *const absentA = token<TarnFunction>(8); // unresolved
    TarnFunction *const absentB = token<TarnFunction>(9); // unresolved
    TarnFunction *const sensor = token<TarnFunction>(10);

    // The kinds for which hasPlugCallback answers true; it starts out empty, so no kind has a
    // callback until a test inserts one.
    std::set<PlugEventKind> callbacks;

    // Turns an address back into a readable name. A module and its function share one name (1 and
    // 3 are both knobDeck), so the text alone does not tell them apart. Null gives "null" and an
    // address outside the table gives "?".
    std::string name(const void *object) const {
        static const std::map<int, std::string> names = {
            {1, "knobDeck"}, {2, "tinyScreen"},   {3, "knobDeck"}, {4, "tinyScreen"},
            {5, "decoder"},  {6, "decoderAgain"}, {7, "button"},   {8, "absentA"},
            {9, "absentB"},  {10, "sensor"}};
        for (const auto &entry : names) {
            if (object == tokenAddress(entry.first)) return entry.second;
        }
        return object ? "?" : "null";
    }

    // For a device other than the two known ones, info is left untouched and the answer is false.
    bool describeDevice(int32_t device, TarnDeviceInfo &info) override {
        if (device == kKnobDeck)
            info = {"KNOBDECK-0A1B2", "Tarn-KnobDeck", 57};
        else if (device == kTinyScreen)
            info = {"TINYSCR-00001", "Tarn-TinyScreen", 58};
        else
            return false;
        return true;
    }

    // The names are the serial numbers from describeDevice followed by ".module". The two methods
    // must be changed together, or a described device no longer leads to its module.
    TarnModule *findModule(const std::string &moduleName) override {
        if (moduleName == "KNOBDECK-0A1B2.module") return knobDeck;
        if (moduleName == "TINYSCR-00001.module") return tinyScreen;
        return nullptr;
    }

    void presetModule(TarnModule *module, const TarnDeviceInfo &info) override {
        std::lock_guard<std::mutex> guard(lock);
        // One line for each call, for example "knobDeck KNOBDECK-0A1B2 Tarn-KnobDeck 57".
        presets.push_back(name(module) + " " + info.serialNumber + " " + info.productName + " " +
                          std::to_string(info.productId));
    }

    void resetDeviceCache(int32_t device) override {
        std::lock_guard<std::mutex> guard(lock);
        resets.push_back(device);
    }

    // The decoder and decoderAgain share a descriptor, which is how two objects are seen to mean
    // the same function. The absent ones get -1, and so do the functions that belong to the
    // modules.
    int32_t functionDescriptor(TarnFunction *function) override {
        if (function == decoder || function == decoderAgain) return kDecoderDescriptor;
        if (function == button) return kButtonDescriptor;
        if (function == sensor) return kSensorDescriptor;
        return -1;
    }

    // Any module but knobDeck, null included, gives tinyScreenFunction.
    TarnFunction *asFunction(TarnModule *module) override {
        return module == knobDeck ? knobDeckFunction : tinyScreenFunction;
    }

    bool hasPlugCallback(PlugEventKind kind) override { return callbacks.count(kind) != 0; }

    std::vector<std::string> takePresets() {
        std::lock_guard<std::mutex> guard(lock);
        // Moving the vector into the result leaves the member empty, so each call returns only
        // what was recorded since the one before. The guard is released after the result has been
        // built.
        return std::move(presets);
    }

    std::vector<int32_t> takeResets() {
        std::lock_guard<std::mutex> guard(lock);
        return std::move(resets);
    }

  private:
    std::mutex lock;
    std::vector<std::string> presets;
    std::vector<int32_t> resets;
};

inline std::string describe(const TestServices &services, const PlugEvent &event) {
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added later. A value outside the enum falls through to the text at the end.
    switch (event.kind) {
    case DEVICE_ARRIVAL:
        return "arrival " + services.name(event.module);
    case DEVICE_REMOVAL:
        return "removal " + services.name(event.module);
    case DEVICE_CHANGE:
        return "change " + services.name(event.module);
    case HUB_DISCOVERED:
        return std::string("hub ") + event.hubSerial + " " + event.hubUrl;
    }
    return "unknown plug event";
}

inline std::string describe(const TestServices &services, const DataEvent &event) {
    const std::string target = services.name(event.target);
    switch (event.kind) {
    case FUNCTION_NOTIFIED:
        return "notified " + target;
    case FUNCTION_VALUE:
        return "value " + target + " " + event.value;
    case FUNCTION_REFRESH:
        return "refresh " + target;
    case CONFIG_CHANGE:
        return "config " + target;
    case BEACON_CHANGE:
        return "beacon " + target + " " + std::to_string(event.beacon);
    case TIMED_REPORT: {
        char times[64];
        // %g keeps six significant digits, so a timestamp of 1700000000.25 reads 1.7e+09; small
        // round times suit tests that compare this text. The report bytes follow as decimal
        // numbers, not as characters.
        std::snprintf(times, sizeof times, " %g %g", event.timestamp, event.duration);
        std::string text = "report " + target + times;
        for (int32_t i = 0; i < event.reportLength; ++i)
            text += " " + std::to_string(event.report[i]);
        return text;
    }
    }
    return "unknown data event";
}

} // namespace eventtest
