// Flow control of large uploads: the burst, the allowance and the rate estimate, then the
// pump holding an upload back until the hub acknowledges it.
#include "tests/unit/ws_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// ackTime 0 stands for no acknowledgement yet, so the clock starts well above zero and leaves room
// to count back from it.
const uint64_t kNow = 1000000;

// The limit is a position counted from the start of the upload, like sendDone, not a number of
// bytes to add.
struct LimitCase {
    const char *name;
    int version, channel;
    int sendDone, sendTotal;
    int64_t ackAge; // -1: no acknowledgement yet
    uint32_t acked, rate;
    int limit;
};

// Bytes in flight are sendDone less acked. The allowance cases fit 1024 bytes, plus two seconds of
// the rate, plus the rate over the time since the acknowledgement, less what is in flight. With
// 3000 sent, 2108 acknowledged and a rate of 1000, that is 1024 + 2000 - 892 = 2132, cut to 17
// frames of 124 bytes, so the limit is 3000 + 2108 = 5108. At rate 0, 924 bytes in flight leave
// 100, and 1000 leave only 24.
TEST(WsFlowLimit, HowFarAPassMaySend) {
    const LimitCase cases[] = {
        {"a version 1 hub is never paced", 1, 0, 0, 10000, -1, 0, 0, 10000},
        {"an upload of 2108 bytes goes at once", 2, 0, 0, 2108, -1, 0, 0, 2108},
        {"channels above 0 are not paced", 2, 1, 0, 10000, -1, 0, 0, 10000},
        {"a paced upload starts with a burst", 2, 0, 0, 2109, -1, 0, 0, 2108},
        {"nothing more before the first acknowledgement", 2, 0, 2108, 9000, -1, 0, 1000, 2108},
        {"an allowance is rounded to whole frames", 2, 0, 3000, 100000, 0, 2108, 1000, 5108},
        {"the rest of the upload when it fits", 2, 0, 3000, 4000, 0, 2108, 1000, 4000},
        {"time since the acknowledgement adds", 2, 0, 3000, 100000, 500, 2108, 1000, 5604},
        {"at most 256 KiB unacknowledged", 2, 0, 3000, 1000000, 0, 2108, 200000, 264144},
        {"an allowance below 64 bytes sends nothing", 2, 0, 3108, 9000, 0, 2108, 0, 3108},
        {"a small allowance is used as it is", 2, 0, 3032, 9000, 0, 2108, 0, 3132},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        tarnWsLink link;
        memset(&link, 0, sizeof link);
        link.remoteVersion = (uint8_t)c.version;
        link.windowSize = 8192;
        link.rttMs = 8;
        link.uploadRate = c.rate;
        tarnWsChannel *ch = &link.channels[c.channel];
        ch->ackTime = c.ackAge < 0 ? 0 : kNow - (uint64_t)c.ackAge;
        ch->ackedBytes = c.acked;
        EXPECT_EQ(tarnWsFlowLimit(&link, ch, c.sendDone, c.sendTotal, kNow), c.limit);
        // Only the burst case of 2109 bytes gets in here. Its rate was 0, so the call itself must
        // have set the first estimate, 1024000 bytes per second.
        if (c.sendDone == 0 && c.limit == 2108 && c.sendTotal > 2108) {
            EXPECT_EQ(link.uploadRate, 8192u * 1000 / 8); // the window per round trip
            EXPECT_EQ(ch->ackTime, 0u);
        }
    }
}

// Each new estimate is measured from a base that moves up once it has been used. At 1700 the base
// is the step at 600: 30000 bytes in 1100 ms are 27272 per second, and 0.3 of that plus 0.8 of
// 838946 gives 679338. At 2300 exactly 500 ms have passed since the base at 1800, which is enough.
TEST(WsFlowAck, TheRateEstimateMovesAtMostEveryHalfSecond) {
    tarnWsLink link;
    memset(&link, 0, sizeof link);
    link.uploadRate = 1000000;
    tarnWsChannel *ch = &link.channels[0];
    struct {
        uint64_t at;
        uint32_t count;
        uint32_t rate;
    } steps[] = {
        {0, 2108, 1000000},     // the first acknowledgement starts the measurement
        {100, 50000, 1000000},  // too soon
        {600, 80000, 838946},   // 77892 bytes in 600 ms, weighed 0.3 against 0.8
        {1000, 90000, 838946},  // too soon again
        {1500, 100000, 838946}, // under 64 KiB in under a second
        {1700, 110000, 679338}, // a second has passed
        {1800, 110000, 679338}, // not above the last: the base restarts, the rate stays
        {2300, 200000, 597470}, // measured from the restarted base
    };
    for (auto &s : steps) {
        SCOPED_TRACE(s.at);
        tarnWsFlowAck(&link, ch, s.count, kNow + s.at);
        EXPECT_EQ(ch->ackedBytes, s.count);
        EXPECT_EQ(ch->ackTime, kNow + s.at);
        EXPECT_EQ(link.uploadRate, s.rate);
    }
}

TEST(WsFlowNextSend, APausedPumpWaitsForTheBytesToDrain) {
    tarnWsLink link;
    memset(&link, 0, sizeof link);
    EXPECT_EQ(tarnWsFlowNextSendTime(&link, 5000, kNow), kNow + 100); // no rate yet
    link.uploadRate = 1000000;
    EXPECT_EQ(tarnWsFlowNextSendTime(&link, 0, kNow), kNow + 100);
    // At a million bytes per second 2108 bytes need 2.1 ms, cut to 2.
    EXPECT_EQ(tarnWsFlowNextSendTime(&link, 2108, kNow), kNow + 2);
    EXPECT_EQ(tarnWsFlowNextSendTime(&link, 100000, kNow), kNow + 100);
}

class WsFlowPump : public wstest::LinkTest {
  protected:
    static std::string upload(size_t n) {
        // n must be at least the length of head, or the unsigned subtraction wraps around.
        std::string head = "POST /upload.html HTTP/1.1\r\nContent-Type: x\r\n\r\n";
        return head + std::string(n - head.size(), 'u');
    }
    size_t sentBytes() {
        size_t n = 0;
        // The first byte of a payload is the header and carries no upload data.
        for (const wstest::Frame &f : capture.take()) n += f.payload.size() - 1;
        return n;
    }
};

TEST_F(WsFlowPump, AnUploadAbove2108BytesWaitsForTheFirstAcknowledgement) {
    struct {
        int version;
        size_t size;
        size_t firstPass;
    } cases[] = {{2, 2108, 2108}, {2, 2109, 2108}, {1, 2109, 2109}, {2, 5000, 2108}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.size));
        ready(c.version);
        tarnTcpRequest *req = open(upload(c.size));
        ASSERT_EQ(pump(), 0);
        EXPECT_EQ(sentBytes(), c.firstPass);
        ASSERT_EQ(pump(), 0);
        // A second pass without an acknowledgement must add nothing, whether the upload is
        // complete or held at 2108.
        EXPECT_EQ(sentBytes(), 0u);
        if (c.firstPass < c.size) {
            // Acknowledged: the link paces the rest by the hub's rate.
            ASSERT_EQ(message(std::string("\x28\x07\x00\x3C\x08\x00\x00", 7)), 0);
            size_t rest = 0;
            // The bound of 100 passes turns a stalled upload into a failed comparison instead of
            // an endless loop.
            for (int i = 0; i < 100 && rest < c.size - c.firstPass; i++) {
                ASSERT_EQ(pump(), 0);
                rest += sentBytes();
            }
            EXPECT_EQ(rest, c.size - c.firstPass);
        }
        EXPECT_EQ(req->sendDone, (int)c.size);
        ASSERT_EQ(message("\x10OK"), 0);
        closeAndFree(req);
        // Drops what closing the request sent, so that the next case counts from zero.
        capture.take();
    }
}

} // namespace
