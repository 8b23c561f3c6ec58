/*
 * Stresses the event queues from many threads. Seven producers start together and call the
 * notification handlers or change registrations, while one thread drains the plug events and the
 * test thread pops the data events. The consumers sort events by kind and target into one list or
 * counter per producer, which are checked once all threads are joined. A shared deadline of 60
 * seconds ends both consumers if events go missing.
 */
#include "objects/tarnevent_queue_handlers.h"
#include "tests/unit/event_queue_test_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using eventtest::kButtonDescriptor;
using eventtest::kDecoderDescriptor;
using eventtest::kKnobDeck;
using eventtest::kSensorDescriptor;
using eventtest::TestServices;
using eventtest::token;

constexpr int kPerProducer = 3000;

// Each producer's events carry its running number; they must all arrive, each producer's
// in the order it queued them.
void expectComplete(const std::vector<long> &numbers, const char *producer) {
    // Leaves the function on a wrong count, which also keeps the index below within bounds.
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kPerProducer)) << producer;
    for (int i = 0; i < kPerProducer; ++i) {
        // Event i must carry i, so a lost, repeated or swapped event shows at the first index that
        // differs. One report is enough, as those after it would often be off too.
        if (numbers[i] != i) {
            ADD_FAILURE() << producer << ": event " << i << " carries " << numbers[i];
            return;
        }
    }
}

TEST(EventQueueConcurrent, HandlersOnManyThreadsLoseNothingAndKeepEachProducersOrder) {
    TestServices s;
    // Without these two kinds, arrivals and discoveries would not be queued as plug events.
    s.callbacks = {DEVICE_ARRIVAL, HUB_DISCOVERED};
    TarnEventHandlers handlers(s);
    handlers.addValueCallbackFunction(s.decoder);
    handlers.addValueCallbackFunction(s.button);
    // Its device is absent, so it gets no values but one refresh for each arrival.
    handlers.addValueCallbackFunction(s.absentA);
    handlers.addTimedReportFunction(s.sensor);
    handlers.addModuleCallback(s.knobDeck);

    std::atomic<bool> go{false};
    // Threads wait for go so that they really overlap. body is copied into the thread because
    // producer() returns while the thread is still running.
    auto producer = [&](auto body) {
        return std::thread([&go, body] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kPerProducer; ++i) body(i);
        });
    };
    const uint8_t report[] = {0, 1, 2};
    std::vector<std::thread> threads;
    // Value, timed-report and beacon handlers run under the core's data-callback lock, the
    // arrival and discovery handlers under its device-callback lock: different threads.
    threads.push_back(producer(
        [&](int i) { handlers.onFunctionValue(kDecoderDescriptor, std::to_string(i).c_str()); }));
    threads.push_back(producer(
        [&](int i) { handlers.onFunctionValue(kButtonDescriptor, std::to_string(i).c_str()); }));
    threads.push_back(
        producer([&](int i) { handlers.onTimedReport(kSensorDescriptor, i, report, 3, 1.0); }));
    threads.push_back(producer([&](int i) { handlers.onBeaconChange(kKnobDeck, i); }));
    threads.push_back(producer([&](int) { handlers.onDeviceArrival(kKnobDeck); }));
    threads.push_back(producer([&](int i) {
        handlers.onHubDiscovered("TARNHUB1-00001",
                                 ("ws://127.0.0.1:4444/" + std::to_string(i)).c_str());
    }));
    // The application changing registrations that no notification concerns.
    threads.push_back(producer([&](int) {
        // Each round takes back what it added, so the lists keep changing under the running
        // handlers yet end as they began.
        handlers.addTimedReportFunction(token<TarnFunction>(12));
        handlers.addModuleCallback(s.tinyScreen);
        handlers.removeTimedReportFunction(token<TarnFunction>(12));
        handlers.removeModuleCallback(s.tinyScreen);
    }));

    // hubUrls and arrivals belong to the plug consumer until it is joined, the others to this
    // thread, so they need no lock.
    std::vector<long> decoderValues, buttonValues, reportTimes, beacons, hubUrls;
    int refreshes = 0, arrivals = 0, strays = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread plugConsumer([&] {
        while (!go) std::this_thread::yield();
        while (arrivals + static_cast<int>(hubUrls.size()) < 2 * kPerProducer &&
               std::chrono::steady_clock::now() < giveUp) {
            handlers.plugEvents.drain([&](const PlugEvent &e) {
                if (e.kind == DEVICE_ARRIVAL && e.module == s.knobDeck) {
                    ++arrivals;
                } else if (e.kind == HUB_DISCOVERED) {
                    hubUrls.push_back(std::strtol(e.hubUrl + 20, nullptr, 10));
                }
            });
            std::this_thread::yield();
        }
    });
    go = true;
    DataEvent e;
    // Each round makes five data events: two values, a timed report, a beacon and the refresh of
    // absentA, 15000 in all.
    const int expectedData = 5 * kPerProducer;
    int dataSeen = 0;
    while (dataSeen < expectedData && std::chrono::steady_clock::now() < giveUp) {
        // False means empty for now, not finished.
        if (!handlers.dataEvents.pop(e)) {
            std::this_thread::yield();
            continue;
        }
        ++dataSeen;
        if (e.kind == FUNCTION_VALUE && e.target == s.decoder) {
            decoderValues.push_back(std::strtol(e.value, nullptr, 10));
        } else if (e.kind == FUNCTION_VALUE && e.target == s.button) {
            buttonValues.push_back(std::strtol(e.value, nullptr, 10));
        } else if (e.kind == TIMED_REPORT && e.target == s.sensor) {
            reportTimes.push_back(static_cast<long>(e.timestamp));
        } else if (e.kind == BEACON_CHANGE && e.target == s.knobDeckFunction) {
            beacons.push_back(e.beacon);
        } else if (e.kind == FUNCTION_REFRESH && e.target == s.absentA) {
            ++refreshes;
        } else {
            // A stray has already been counted in dataSeen, so it cannot keep the loop waiting;
            // the check for 0 strays reports it.
            ++strays;
        }
    }
    for (std::thread &t : threads) t.join();
    plugConsumer.join();

    expectComplete(decoderValues, "decoder values");
    expectComplete(buttonValues, "button values");
    expectComplete(reportTimes, "timed reports");
    expectComplete(beacons, "beacons");
    expectComplete(hubUrls, "hub discoveries");
    EXPECT_EQ(refreshes, kPerProducer);
    EXPECT_EQ(arrivals, kPerProducer);
    EXPECT_EQ(strays, 0);
    EXPECT_EQ(s.takePresets().size(), static_cast<size_t>(kPerProducer));
    // The loops stop at the expected count, so surplus events would still be lying here.
    EXPECT_EQ(handlers.dataEvents.size(), 0u);
    EXPECT_EQ(handlers.plugEvents.size(), 0u);
}

} // namespace
