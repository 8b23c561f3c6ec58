/*
 * Checks how the start of a request picks its timeout, and how the reply to a device log request
 * is split into lines for the device log callback. The log tests pass reply bytes straight to
 * tarnDeviceLogReply and look at two results: the lines EventLog recorded and the logPosition
 * stored for the device.
 */
#include "core/tarnapi_requests.h"

#include "tarnapi_enum_events.h"
#include "tarnapi_fixture.h"

#include <string>
#include <vector>

using tarntest::EventLog;

TEST(RequestTimeout, SlowPathsGetLongerTimeouts) {
    // The 20000 passed in comes back when no slow path matches. In the long case /bySerial/ and
    // the serial take 10 + 43 = 53 characters, so /files.json begins too late to be seen.
    struct {
        const char *request;
        uint64_t timeoutMs;
    } cases[] = {
        {"GET /bySerial/X/api/module.json \r\n\r\n", 20000},
        {"GET /bySerial/X/files.json?a=dir \r\n\r\n", 60000},
        {"GET /logger.json?id=1 \r\n\r\n", 60000},
        {"GET /testcb.txt \r\n\r\n", 60000},
        {"GET /flash.json?a=state \r\n\r\n", 600000},
        {"POST /upload.html HTTP/1.1\r\nContent-Type: x\r\n\r\nbody", 600000},
        {"POST /flash.json HTTP/1.1\r\n\r\n", 20000},
        // Only the first 52 characters after the method are looked at.
        {"GET /bySerial/ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefg/files.json \r\n\r\n", 20000},
        {"GET", 20000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tarnRequestTimeoutMs(c.request, (int)strlen(c.request), 20000), c.timeoutMs)
            << c.request;
}

class DeviceLogReply : public tarntest::CoreTest {
  protected:
    void SetUp() override {
        // The core has to be started before the callbacks are set and the device is registered,
        // and the index exists only after that.
        CoreTest::SetUp();
        EventLog::install();
        knob = addDevice("KNOB1", tarntest::childUrl(tarntest::hubUrl("127.0.0.1", 4444), "KNOB1"));
        index = tarnWpDeviceIndex(knob);
        ctx->devices[index].logPosition = 7;
    }
    void reply(const std::string &bytes) {
        tarnDeviceLogReply(index, (const uint8_t *)bytes.data(), (int)bytes.size());
    }
    tarnStrRef knob = TARN_INVALID_REF;
    int index = -1;
};

TEST_F(DeviceLogReply, CompleteLinesGoToTheCallbackAndThePositionIsKept) {
    struct {
        const char *what;
        std::string bytes;
        std::vector<std::string> lines;
        // The cases share one device and run in order: the last two are rejected and expect the
        // 1300 left by the long line before them.
        uint32_t position;
    } cases[] = {
        {"two lines",
         "OK\r\n\r\nfirst\nsecond\n@1234",
         {"log KNOB1 first", "log KNOB1 second"},
         1234},
        {"no lines", "OK\r\n\r\n@1240", {}, 1240},
        {"a line without its line feed waits",
         "OK\r\n\r\ndone\nhalf@1250",
         {"log KNOB1 done"},
         1250},
        {"long line cut to 511",
         "OK\r\n\r\n" + std::string(600, 'x') + "\n@1300",
         {"log KNOB1 " + std::string(511, 'x')},
         1300},
        {"not an OK reply", "HTTP/1.1 404 Not Found\r\n\r\nx\n@1", {}, 1300},
        {"no body", "OK\r\n", {}, 1300},
    };
    for (const auto &c : cases) {
        reply(c.bytes);
        EXPECT_EQ(EventLog::take(), c.lines) << c.what;
        EXPECT_EQ(ctx->devices[index].logPosition, c.position) << c.what;
    }
}

TEST_F(DeviceLogReply, NothingIsReadWithoutADeviceLogCallback) {
    tarnapiSetDeviceLogCallback(nullptr);
    reply("OK\r\n\r\nfirst\n@99");
    // Still the 7 from SetUp, not the 99 of the reply: without a callback the position does not
    // move past lines nobody received.
    EXPECT_EQ(ctx->devices[index].logPosition, 7u);
}
