/*
 * Checks, on a single thread, what each notification puts into the plug and data queues for given
 * callbacks and registrations. Drained events are turned into short texts by eventtest::describe,
 * so expectations are plain lists of strings. registerAll() gives three of the four tests the same
 * starting point. Besides the large table, the tests cover resetting the device cache, the rules
 * of the registration lists and counts, and clearing.
 */
#include "objects/tarnevent_queue_handlers.h"
#include "tests/unit/event_queue_test_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using eventtest::kButtonDescriptor;
using eventtest::kDecoderDescriptor;
using eventtest::kKnobDeck;
using eventtest::kSensorDescriptor;
using eventtest::kTinyScreen;
using eventtest::kUnknown;
using eventtest::TestServices;

// Texts of the drained events, oldest first within each queue. The order between the two queues is
// not recorded.
struct Queued {
    std::vector<std::string> plug;
    std::vector<std::string> data;
};

// Empties both queues, so a later call returns only what was queued since.
Queued drained(TarnEventHandlers &handlers, const TestServices &services) {
    Queued out;
    handlers.plugEvents.drain(
        [&](const PlugEvent &e) { out.plug.push_back(eventtest::describe(services, e)); });
    handlers.dataEvents.drain(
        [&](const DataEvent &e) { out.data.push_back(eventtest::describe(services, e)); });
    return out;
}

// The registrations an application with a knob, a button and a sensor would have made,
// two of them for functions whose device is not there yet.
void registerAll(TarnEventHandlers &handlers, TestServices &s) {
    // decoder is added twice to show that a repeat adds nothing. decoderAgain is a separate object
    // for the same function, so a value for that function must reach both.
    for (TarnFunction *f : {s.decoder, s.absentA, s.button, s.decoderAgain, s.absentB, s.decoder})
        handlers.addValueCallbackFunction(f);
    handlers.addTimedReportFunction(s.sensor);
    handlers.addTimedReportFunction(s.sensor);
    // Only knobDeck gets a module callback; the table uses tinyScreen as the module without one.
    handlers.addModuleCallback(s.knobDeck);
}

TEST(EventQueueHandlers, EachNotificationQueuesWhatItShould) {
    const uint8_t report[] = {1, 200, 255, 7};
    const std::set<PlugEventKind> all = {DEVICE_ARRIVAL, DEVICE_REMOVAL, DEVICE_CHANGE,
                                         HUB_DISCOVERED};
    // One row is one notification with everything it may cause. An empty list is an expectation
    // too: nothing may turn up there.
    struct Case {
        const char *what;
        // The plug event kinds that count as having a callback. Without the right kind no plug
        // event is queued, though an arrival still queues its refreshes.
        std::set<PlugEventKind> callbacks;
        // Runs after registerAll(). The timed report rows hold a reference to report, which is
        // declared before the table and outlives it.
        std::function<void(TarnEventHandlers &)> notify;
        std::vector<std::string> plug;
        std::vector<std::string> data;
        // What the services recorded as preset for a module. Arrival, change and configuration
        // make one when their event is queued; removal and beacon make none.
        std::vector<std::string> presets;
    } cases[] = {
        // An arrival always makes waiting callbacks retry, but is only reported with a callback.
        {"arrival, no callback",
         {},
         [](TarnEventHandlers &h) { h.onDeviceArrival(kKnobDeck); },
         {},
         {"refresh absentA", "refresh absentB"},
         {}},
        {"arrival",
         all,
         [](TarnEventHandlers &h) { h.onDeviceArrival(kKnobDeck); },
         {"arrival knobDeck"},
         {"refresh absentA", "refresh absentB"},
         {"knobDeck KNOBDECK-0A1B2 Tarn-KnobDeck 57"}},
        {"arrival, unknown device",
         all,
         [](TarnEventHandlers &h) { h.onDeviceArrival(kUnknown); },
         {},
         {"refresh absentA", "refresh absentB"},
         {}},
        {"removal",
         all,
         [](TarnEventHandlers &h) { h.onDeviceRemoval(kTinyScreen); },
         {"removal tinyScreen"},
         {},
         {}},
        {"removal, no callback",
         {DEVICE_ARRIVAL, DEVICE_CHANGE},
         [](TarnEventHandlers &h) { h.onDeviceRemoval(kTinyScreen); },
         {},
         {},
         {}},
        {"change",
         {DEVICE_CHANGE},
         [](TarnEventHandlers &h) { h.onDeviceChange(kTinyScreen); },
         {"change tinyScreen"},
         {},
         {"tinyScreen TINYSCR-00001 Tarn-TinyScreen 58"}},
        {"change, no callback",
         {DEVICE_ARRIVAL},
         [](TarnEventHandlers &h) { h.onDeviceChange(kTinyScreen); },
         {},
         {},
         {}},
        {"change, unknown device",
         all,
         [](TarnEventHandlers &h) { h.onDeviceChange(kUnknown); },
         {},
         {},
         {}},
        // Module events only for modules with a configuration or beacon callback.
        {"beacon",
         {},
         [](TarnEventHandlers &h) { h.onBeaconChange(kKnobDeck, 1); },
         {},
         {"beacon knobDeck 1"},
         {}},
        {"beacon, module without callback",
         all,
         [](TarnEventHandlers &h) { h.onBeaconChange(kTinyScreen, 1); },
         {},
         {},
         {}},
        {"configuration",
         {},
         [](TarnEventHandlers &h) { h.onConfigChange(kKnobDeck); },
         {},
         {"config knobDeck"},
         {"knobDeck KNOBDECK-0A1B2 Tarn-KnobDeck 57"}},
        {"configuration, module without callback",
         all,
         [](TarnEventHandlers &h) { h.onConfigChange(kTinyScreen); },
         {},
         {},
         {}},
        {"configuration, unknown device",
         all,
         [](TarnEventHandlers &h) { h.onConfigChange(kUnknown); },
         {},
         {},
         {}},
        // One event per listed object of that function, in the order they were listed.
        {"value",
         {},
         [](TarnEventHandlers &h) { h.onFunctionValue(kDecoderDescriptor, "-3"); },
         {},
         {"value decoder -3", "value decoderAgain -3"},
         {}},
        {"value without text",
         {},
         [](TarnEventHandlers &h) { h.onFunctionValue(kButtonDescriptor, nullptr); },
         {},
         {"notified button"},
         {}},
        {"value of a function without callback",
         all,
         [](TarnEventHandlers &h) { h.onFunctionValue(0x00990001, "1"); },
         {},
         {},
         {}},
        // Unresolved functions (-1) wait for their refresh, not for values.
        {"value of the unresolved descriptor",
         all,
         [](TarnEventHandlers &h) { h.onFunctionValue(-1, "1"); },
         {},
         {},
         {}},
        {"timed report",
         {},
         [&](TarnEventHandlers &h) { h.onTimedReport(kSensorDescriptor, 12.5, report, 4, 0.25); },
         {},
         {"report sensor 12.5 0.25 1 200 255 7"},
         {}},
        {"timed report of another function",
         all,
         [&](TarnEventHandlers &h) { h.onTimedReport(kDecoderDescriptor, 1, report, 4, 1); },
         {},
         {},
         {}},
        {"hub discovered",
         {HUB_DISCOVERED},
         [](TarnEventHandlers &h) { h.onHubDiscovered("TARNHUB1-12345", "ws://127.0.0.1:4444"); },
         {"hub TARNHUB1-12345 ws://127.0.0.1:4444"},
         {},
         {}},
        {"hub discovered, no callback",
         {DEVICE_ARRIVAL},
         [](TarnEventHandlers &h) { h.onHubDiscovered("TARNHUB1-12345", "ws://127.0.0.1"); },
         {},
         {},
         {}},
    };
    // Fresh services and handlers for each row, so no registration, event or preset carries over
    // to the next.
    for (const Case &c : cases) {
        TestServices services;
        services.callbacks = c.callbacks;
        TarnEventHandlers handlers(services);
        registerAll(handlers, services);
        c.notify(handlers);
        const Queued queued = drained(handlers, services);
        EXPECT_EQ(queued.plug, c.plug) << c.what;
        // For example, the value -3 for the decoder's descriptor gives two events, decoder before
        // decoderAgain, and not three although decoder was added twice. An arrival gives one
        // refresh for each absent function, whichever device arrived.
        EXPECT_EQ(queued.data, c.data) << c.what;
        EXPECT_EQ(services.takePresets(), c.presets) << c.what;
    }
}

TEST(EventQueueHandlers, ArrivalDropsTheDeviceCacheWithOrWithoutCallback) {
    // Nothing is registered here, so the reset cannot depend on a function waiting for its device
    // either.
    for (bool withCallback : {false, true}) {
        TestServices services;
        if (withCallback) services.callbacks = {DEVICE_ARRIVAL};
        TarnEventHandlers handlers(services);
        handlers.onDeviceArrival(kKnobDeck);
        // A device that cannot be found must be reset as well, so the reset may not hang on the
        // lookup.
        handlers.onDeviceArrival(kUnknown);
        EXPECT_EQ(services.takeResets(), (std::vector<int32_t>{kKnobDeck, kUnknown}));
    }
}

TEST(EventQueueHandlers, RegistrationsKeepOneEntryAndCountModuleCallbacks) {
    TestServices s;
    TarnEventHandlers handlers(s);
    registerAll(handlers, s);
    // Six additions leave five entries: the second decoder is dropped and the first keeps its
    // place at the front.
    EXPECT_EQ(
        handlers.valueCallbackFunctionList(),
        (std::vector<TarnFunction *>{s.decoder, s.absentA, s.button, s.decoderAgain, s.absentB}));
    EXPECT_EQ(handlers.timedReportFunctionList(), std::vector<TarnFunction *>{s.sensor});

    handlers.removeValueCallbackFunction(s.decoder);
    // Removing it again must change nothing. decoderAgain stays listed, since removal goes by
    // object and not by function.
    handlers.removeValueCallbackFunction(s.decoder);
    handlers.removeTimedReportFunction(s.sensor);
    handlers.onFunctionValue(kDecoderDescriptor, "4");
    // sensor is no longer listed, so this report must queue nothing; only the value for
    // decoderAgain is left to drain.
    handlers.onTimedReport(kSensorDescriptor, 1, nullptr, 0, 1);
    EXPECT_EQ(drained(handlers, s).data, std::vector<std::string>{"value decoderAgain 4"});

    // A configuration callback and a beacon callback: two counts; clearing one keeps events.
    handlers.addModuleCallback(s.knobDeck);
    // One from registerAll() and one from the line above.
    EXPECT_EQ(handlers.moduleCallbackCount(s.knobDeck), 2);
    handlers.removeModuleCallback(s.knobDeck);
    // One count is left, so the beacon must still be queued.
    handlers.onBeaconChange(kKnobDeck, 0);
    EXPECT_EQ(drained(handlers, s).data, std::vector<std::string>{"beacon knobDeck 0"});
    handlers.removeModuleCallback(s.knobDeck);
    // One removal more than there were additions. The count must stop at 0: at -1, the next
    // addition would only bring it back to 0 and leave the module without events.
    handlers.removeModuleCallback(s.knobDeck);
    EXPECT_EQ(handlers.moduleCallbackCount(s.knobDeck), 0);
    handlers.addModuleCallback(s.knobDeck);
    EXPECT_EQ(handlers.moduleCallbackCount(s.knobDeck), 1);
}

TEST(EventQueueHandlers, ClearDropsEventsAndRegistrations) {
    TestServices s;
    s.callbacks = {DEVICE_ARRIVAL};
    TarnEventHandlers handlers(s);
    registerAll(handlers, s);
    // Queues one plug event and two refreshes, so that clear() has something to drop in both
    // queues.
    handlers.onDeviceArrival(kKnobDeck);
    handlers.clear();
    EXPECT_EQ(handlers.plugEvents.size(), 0u);
    EXPECT_EQ(handlers.dataEvents.size(), 0u);
    EXPECT_TRUE(handlers.valueCallbackFunctionList().empty());
    EXPECT_TRUE(handlers.timedReportFunctionList().empty());
    EXPECT_EQ(handlers.moduleCallbackCount(s.knobDeck), 0);
    // The handlers stay usable after clear(). Which kinds have a callback is held in the services,
    // not in the handlers, so the arrival is reported again.
    handlers.onDeviceArrival(kKnobDeck);
    EXPECT_EQ(drained(handlers, s).plug, std::vector<std::string>{"arrival knobDeck"});
    EXPECT_TRUE(drained(handlers, s).data.empty());
}

} // namespace
