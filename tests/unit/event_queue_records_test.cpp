/*
 * Builds plug and data event records through their factory functions and checks the stored fields,
 * then checks the order in which an event queue gives its elements back. The record tests feed
 * texts and byte arrays below, at and above the room they have, and null as well. The queue tests
 * run on plain integers, so that order and counts are checked apart from the event types. Object
 * pointers come from token and are compared by address only.
 */
#include "objects/tarnevent_queue.h"
#include "tests/unit/event_queue_test_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using eventtest::token;

TEST(EventQueueRecords, TextsAreCopiedAndCutToTheirRoom) {
    // The longest texts kept whole: 9 + 10 = 19 characters for the serial and 20 + 47 = 67 for the
    // URL. The third case passes a 25-character serial and a 71-character URL and must get exactly
    // these prefixes back.
    const std::string serial19 = "TARNHUB1-1234567890";
    const std::string url67 = "ws://127.0.0.1:4444/" + std::string(47, 'u');
    const std::string url71 = url67 + "tail";
    struct Case {
        const char *serial;
        const char *url;
        std::string keptSerial;
        std::string keptUrl;
    } cases[] = {
        {"TARNHUB1-12345", "http://127.0.0.1:4444", "TARNHUB1-12345", "http://127.0.0.1:4444"},
        {serial19.c_str(), url67.c_str(), serial19, url67},
        {"TARNHUB1-1234567890ABCDEF", url71.c_str(), serial19, url67},
        {nullptr, nullptr, "", ""},
    };
    for (const Case &c : cases) {
        const PlugEvent event = PlugEvent::hubDiscovered(c.serial, c.url);
        EXPECT_EQ(event.kind, HUB_DISCOVERED);
        EXPECT_EQ(event.module, nullptr);
        EXPECT_EQ(event.hubSerial, c.keptSerial);
        EXPECT_EQ(event.hubUrl, c.keptUrl);
    }

    // A value keeps 15 characters, so the 19-digit one loses its last four. Empty and null differ:
    // an empty text is still a FUNCTION_VALUE, while null turns the event into FUNCTION_NOTIFIED.
    struct Value {
        const char *given;
        DataEventKind kind;
        std::string kept;
    } values[] = {
        {"-12.5", FUNCTION_VALUE, "-12.5"},
        {"", FUNCTION_VALUE, ""},
        {"123456789012345", FUNCTION_VALUE, "123456789012345"},
        {"1234567890123456789", FUNCTION_VALUE, "123456789012345"},
        {nullptr, FUNCTION_NOTIFIED, ""},
    };
    TarnFunction *target = token<TarnFunction>(5);
    for (const Value &v : values) {
        const DataEvent event = DataEvent::functionValue(target, v.given);
        EXPECT_EQ(event.kind, v.kind);
        EXPECT_EQ(event.target, target);
        EXPECT_EQ(event.value, v.kept);
    }
}

TEST(EventQueueRecords, ReportsKeepUnsignedBytesUpToTheirCapacity) {
    uint8_t bytes[25];
    // The cast wraps after six elements: 250 to 255, then 0 to 18. Bytes above 127 show up a
    // signed copy, and the zero at index 6 shows up one that stops at a terminator.
    for (int i = 0; i < 25; ++i) bytes[i] = static_cast<uint8_t>(250 + i);
    struct Case {
        const uint8_t *bytes;
        int32_t count;
        int32_t kept;
    } cases[] = {{bytes, 3, 3}, {bytes, 19, 19}, {bytes, 25, 19},
                 {bytes, 0, 0}, {bytes, -4, 0},  {nullptr, 5, 0}};
    for (const Case &c : cases) {
        const DataEvent event =
            DataEvent::timedReport(token<TarnFunction>(11), 1700000000.25, c.bytes, c.count, 0.5);
        EXPECT_EQ(event.kind, TIMED_REPORT);
        EXPECT_EQ(event.timestamp, 1700000000.25);
        EXPECT_EQ(event.duration, 0.5);
        // Stops here on a wrong length, before the bytes are compared. A count of 25 is cut to 19;
        // a negative count or a null pointer gives an empty report.
        ASSERT_EQ(event.reportLength, c.kept) << c.count;
        for (int32_t i = 0; i < c.kept; ++i) EXPECT_EQ(event.report[i], bytes[i]) << i;
    }

    const DataEvent beacon = DataEvent::beaconChange(token<TarnFunction>(3), 1);
    EXPECT_EQ(beacon.kind, BEACON_CHANGE);
    EXPECT_EQ(beacon.beacon, 1);
    EXPECT_EQ(DataEvent::configChange(token<TarnFunction>(3)).kind, CONFIG_CHANGE);
    EXPECT_EQ(DataEvent::functionRefresh(token<TarnFunction>(8)).kind, FUNCTION_REFRESH);
    EXPECT_EQ(PlugEvent::forModule(DEVICE_CHANGE, token<TarnModule>(1)).module,
              token<TarnModule>(1));
}

TEST(EventQueueRecords, QueueIsFirstInFirstOut) {
    TarnEventQueue<int> queue;
    int out = -1;
    EXPECT_FALSE(queue.pop(out));
    for (int i = 0; i < 5; ++i) queue.push(i);
    ASSERT_TRUE(queue.pop(out));
    EXPECT_EQ(out, 0);
    std::vector<int> seen;
    EXPECT_EQ(queue.drain([&](int e) { seen.push_back(e); }), 4u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    queue.push(9);
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
}

TEST(EventQueueRecords, DrainLeavesEventsQueuedDuringItForTheNextOne) {
    TarnEventQueue<int> queue;
    queue.push(1);
    queue.push(2);
    std::vector<int> seen;
    // Every dispatch queues another event, as a callback calling into the library may.
    auto dispatch = [&](int e) {
        seen.push_back(e);
        queue.push(e + 10);
    };
    // Only the two events present at the start are handled; 11 and 12 wait for the second drain,
    // which in turn leaves 21 and 22. A drain that ran until the queue was empty would never end
    // with this dispatch.
    EXPECT_EQ(queue.drain(dispatch), 2u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.drain(dispatch), 2u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 11, 12}));
}

} // namespace
