/*
 * Checks how values, timed reports, arrivals and module events get from the core's threads to user
 * callbacks. The tarnCall functions are raised on a second thread and run no callback there; the
 * callbacks run later, on the thread that calls handleEvents, waitAndHandleEvents or
 * refreshDevices. Most tests therefore set a callback, raise events, and then pump them and
 * compare what arrived. A value callback is also called once with the current value as soon as it
 * is set, which the expected counts include.
 */
#include "objects/tarntimed_report_target.h"
#include "platform/thread.h"
#include "tests/unit/tarnfunction_test_devices.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using objtest::kHub;
using objtest::kKnob;
using objtest::ObjectLayerTest;

using FacadeEvents = ObjectLayerTest;

// The thread id is taken inside the callback, so it tells where the callback ran, not where the
// value was raised.
struct Delivery {
    std::string value;
    std::thread::id thread;
};

// Runs work on a thread of its own, as the core's hub threads raise their callbacks.
void onCoreThread(const std::function<void()> &work) {
    // Joining before the return means that all of work's events have been raised when the test
    // goes on, so one handleEvents call is enough, and work may capture the test's locals by
    // reference.
    std::thread core(work);
    core.join();
}

TEST_F(FacadeEvents, ValuesAreDeliveredOnTheThreadThatHandlesEvents) {
    TarnFunction *decoder = TarnFunction::find("KNOBDECK-0A1B2.quadratureDecoder1");
    std::vector<Delivery> delivered;
    decoder->setValueCallback([&](TarnFunction *f, const std::string &value) {
        EXPECT_EQ(f, decoder);
        delivered.push_back({value, std::this_thread::get_id()});
    });
    // The current value comes at once.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].value, "0");

    int32_t descriptor = decoder->descriptor();
    int32_t button = TarnFunction::find("mute")->descriptor();
    onCoreThread([&] {
        tarnCallFunctionValue(descriptor, "12");
        tarnCallFunctionValue(button, "999"); // nobody asked for these
        tarnCallFunctionValue(descriptor, "-3");
    });
    EXPECT_EQ(delivered.size(), 1u) << "nothing runs on the core's thread";

    std::string errmsg;
    ASSERT_EQ(TarnAPI::handleEvents(errmsg), 0) << errmsg;
    // The current value plus "12" and "-3" make three; the button's "999" has no callback to go to
    // and adds nothing.
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[1].value, "12");
    EXPECT_EQ(delivered[2].value, "-3");
    for (const Delivery &d : delivered) EXPECT_EQ(d.thread, std::this_thread::get_id());

    // The callback is cleared before "5" is raised, so the count has to stay at three.
    decoder->setValueCallback(nullptr);
    onCoreThread([&] { tarnCallFunctionValue(descriptor, "5"); });
    ASSERT_EQ(TarnAPI::handleEvents(errmsg), 0);
    EXPECT_EQ(delivered.size(), 3u) << "a cleared callback gets no more values";
}

TEST_F(FacadeEvents, WaitingDeliversAValueThatArrivesDuringTheWait) {
    TarnFunction *decoder = TarnFunction::find("KNOBDECK-0A1B2.quadratureDecoder1");
    std::vector<Delivery> delivered;
    decoder->setValueCallback([&](TarnFunction *, const std::string &value) {
        delivered.push_back({value, std::this_thread::get_id()});
    });
    int32_t descriptor = decoder->descriptor();
    // Holds the core thread back until the test is about to wait. The 20 ms sleep after it lets
    // waitAndHandleEvents begin, so the value arrives during the wait and not before it, well
    // inside the 400 ms.
    std::atomic<bool> waiting{false};
    std::thread core([&] {
        while (!waiting) std::this_thread::yield();
        tarnSleepMs(20);
        tarnCallFunctionValue(descriptor, "1");
    });
    std::string errmsg;
    waiting = true;
    int32_t rc = TarnAPI::waitAndHandleEvents(400, errmsg);
    // The join comes before the first ASSERT: a failing ASSERT leaves the test, and destroying a
    // thread that is still joinable ends the whole program.
    core.join();
    ASSERT_EQ(rc, 0) << errmsg;
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].value, "1");
    EXPECT_EQ(delivered[1].thread, std::this_thread::get_id());

    // A zero wait still hands out what is pending.
    onCoreThread([&] { tarnCallFunctionValue(descriptor, "2"); });
    EXPECT_EQ(TarnAPI::waitAndHandleEvents(0, errmsg), 0);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2].value, "2");
}

TEST_F(FacadeEvents, ConcurrentValuesAllArriveInOrderOnTheCallingThread) {
    TarnFunction *decoder = TarnFunction::find("KNOBDECK-0A1B2.quadratureDecoder1");
    constexpr int kProducers = 4, kValues = 200;
    // One list per producer, since the threads interleave freely and only the order within each of
    // them can be checked.
    std::vector<std::vector<int>> received(kProducers);
    std::atomic<int> wrongThread{0};
    const std::thread::id self = std::this_thread::get_id();
    decoder->setValueCallback([&](TarnFunction *, const std::string &value) {
        // Counted instead of asserted, and atomic, because a wrong delivery would run this on
        // several threads at once.
        if (std::this_thread::get_id() != self) ++wrongThread;
        size_t colon = value.find(':');
        if (colon == std::string::npos) return; // the current value, given at once
        // Values have the form producer:index, so "2:17" appends 17 to received[2].
        received[std::stoul(value.substr(0, colon))].push_back(std::stoi(value.substr(colon + 1)));
    });
    int32_t descriptor = decoder->descriptor();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([=] {
            for (int i = 0; i < kValues; ++i)
                tarnCallFunctionValue(descriptor,
                                      (std::to_string(p) + ":" + std::to_string(i)).c_str());
        });
    }
    std::string errmsg;
    auto total = [&] {
        size_t n = 0;
        for (auto &r : received) n += r.size();
        return n;
    };
    // Ends once all 4 * 200 = 800 values are in. The limit on the rounds turns a lost value into a
    // failed size check below instead of an endless loop.
    for (int round = 0; round < 2000 && total() < kProducers * kValues; ++round)
        ASSERT_EQ(TarnAPI::waitAndHandleEvents(5, errmsg), 0) << errmsg;
    for (auto &t : producers) t.join();
    // Hands out anything still queued after the producers have ended, so a value delivered twice
    // would show up in the sizes below.
    ASSERT_EQ(TarnAPI::handleEvents(errmsg), 0);
    EXPECT_EQ(wrongThread, 0);
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(received[p].size(), static_cast<size_t>(kValues)) << p;
        for (int i = 0; i < kValues; ++i) ASSERT_EQ(received[p][i], i) << p;
    }
}

TEST_F(FacadeEvents, ArrivalsAndRemovalsReachTheirCallbacksOnRefresh) {
    std::vector<std::string> seen;
    auto record = [&](const char *kind) {
        // kind is captured by value because it is a parameter of record and is gone when the
        // handler runs; seen belongs to the test and can be held by reference.
        return [&seen, kind](TarnModule *module) {
            seen.push_back(std::string(kind) + " " + module->getFunc());
        };
    };
    // Modules already online are reported when the arrival callback is set.
    TarnAPI::setArrivalHandler(record("arrival"));
    TarnAPI::setRemovalHandler(record("removal"));
    // Setting the handlers calls nothing by itself; the two arrivals come with the refresh.
    EXPECT_TRUE(seen.empty());
    std::string errmsg;
    ASSERT_EQ(TarnAPI::refreshDevices(errmsg), 0) << errmsg;
    EXPECT_EQ(seen, (std::vector<std::string>{"arrival HUB-4F2A1.module",
                                              "arrival KNOBDECK-0A1B2.module"}));
    EXPECT_EQ(TarnModule::find(kKnob)->serialNumber(), kKnob);
    EXPECT_EQ(TarnModule::find(kHub)->productName(), "Tarn-Hub");

    seen.clear();
    onCoreThread([&] {
        // The removal is raised first, and the expected list below requires the same order on
        // delivery.
        tarnCallDeviceRemoval(knob);
        tarnCallDeviceArrival(knob);
    });
    EXPECT_TRUE(seen.empty());
    // A failing update still hands out what was queued, and reports its failure.
    devices.updateResult = TARN_IO_ERROR;
    EXPECT_EQ(TarnAPI::refreshDevices(errmsg), TARN_IO_ERROR);
    EXPECT_EQ(errmsg, "hub HUB-4F2A1 is not reachable");
    EXPECT_EQ(seen, (std::vector<std::string>{"removal KNOBDECK-0A1B2.module",
                                              "arrival KNOBDECK-0A1B2.module"}));
}

TEST_F(FacadeEvents, RefreshingStartsTheLibrary) {
    // Released first, so that the refresh cannot rely on an earlier start.
    TarnAPI::release();
    EXPECT_FALSE(TarnAPI::isInitialized());
    std::string errmsg;
    EXPECT_EQ(TarnAPI::refreshDevices(errmsg), 0) << errmsg;
    EXPECT_TRUE(TarnAPI::isInitialized());
}

TEST_F(FacadeEvents, ModuleCallbacksAreCountedAndDelivered) {
    TarnModule *module = TarnModule::find(kKnob);
    std::vector<int32_t> beacons;
    int configChanges = 0;
    auto onBeacon = [&](TarnModule *, int32_t beacon) { beacons.push_back(beacon); };
    EXPECT_EQ(module->setBeaconCallback(onBeacon), 0);
    EXPECT_EQ(module->setBeaconCallback(onBeacon), 0);
    // Setting the same callback again counts again: the number follows the calls and not the
    // distinct callbacks.
    EXPECT_EQ(TarnAPI::moduleCallbackCount(module), 2);
    // Clearing takes one off, from 2 to 1. The beacon callback set next and the config callback
    // after it bring the count to 3.
    module->setBeaconCallback(nullptr);
    module->setBeaconCallback(onBeacon);
    module->setConfigChangeCallback([&](TarnModule *m) {
        EXPECT_EQ(m, module);
        ++configChanges;
    });
    onCoreThread([&] {
        tarnCallBeaconChange(knob, 1);
        tarnCallDeviceConfigChange(knob);
        tarnCallBeaconChange(knob, 0);
    });
    std::string errmsg;
    ASSERT_EQ(TarnAPI::handleEvents(errmsg), 0);
    // The config change raised between the two beacon events goes to its own callback and does not
    // disturb their order.
    EXPECT_EQ(beacons, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(configChanges, 1);

    // With every callback cleared nothing more is queued.
    module->setBeaconCallback(nullptr);
    // The beacon callback was set once more than it was cleared, so it takes a second clear to
    // bring the count down to 0.
    module->setBeaconCallback(nullptr);
    module->setConfigChangeCallback(nullptr);
    EXPECT_EQ(TarnAPI::moduleCallbackCount(module), 0);
    onCoreThread([&] { tarnCallBeaconChange(knob, 1); });
    ASSERT_EQ(TarnAPI::handleEvents(errmsg), 0);
    EXPECT_EQ(beacons.size(), 2u);
}

// A sensor as the facade sees it.
class ReportProbe : public TarnFunction, public TarnTimedReportTarget {
  public:
    // Returns the cached probe of that name or has the lambda make one. The static_cast holds as
    // long as entries under the "ReportProbe" key come from this factory alone. The constructor is
    // private, which is why the lambda uses new and not std::make_unique.
    static ReportProbe *find(const std::string &name) {
        return static_cast<ReportProbe *>(findInCache("ReportProbe", name, [&] {
            return std::unique_ptr<TarnFunction>(new ReportProbe(name));
        }));
    }
    void handleTimedReport(double timestamp, double duration,
                           const std::vector<int32_t> &report) override {
        // Writes the two times and then each byte in decimal, all in one string, so that a single
        // comparison covers the whole report.
        reports.push_back(formatString("%g %g", timestamp, duration));
        for (int32_t b : report) reports.back() += " " + std::to_string(b);
    }
    std::vector<std::string> reports;

  private:
    explicit ReportProbe(const std::string &name) : TarnFunction("Function", name) {}
};

TEST_F(FacadeEvents, TimedReportsOfUnknownFormatsAreDropped) {
    ReportProbe *probe = ReportProbe::find("KNOBDECK-0A1B2.quadratureDecoder1");
    ASSERT_TRUE(probe->isOnline());
    TarnAPI::addTimedReportFunction(probe);
    // The two reports have the same length and differ in their first byte, 2 against 3; only the
    // one starting with 2 gets through. That byte stays in the report, and 0xE8 and 0x03 follow as
    // 232 and 3, which gives "2 232 3".
    const uint8_t known[] = {2, 0xE8, 0x03}, unknown[] = {3, 1, 2};
    int32_t descriptor = probe->descriptor();
    onCoreThread([&] {
        tarnCallTimedReport(descriptor, 100.5, known, 3, 0.5);
        tarnCallTimedReport(descriptor, 101.0, unknown, 3, 0.5);
    });
    std::string errmsg;
    ASSERT_EQ(TarnAPI::handleEvents(errmsg), 0);
    EXPECT_EQ(probe->reports, std::vector<std::string>{"100.5 0.5 2 232 3"});
}

} // namespace
