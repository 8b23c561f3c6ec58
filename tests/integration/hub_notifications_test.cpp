// The notification stream of the virtual hub over HTTP, and device requests through the hub:
// values of turned knobs and pressed buttons, writes, device logs, and the stream's resume
// position across a restart of the hub.
#include "hub_test_fixture.h"

#include "core/tarnapi_requests.h"

using hubtest::kKnob;

namespace {

class HubNotifications : public hubtest::HubOverHttp {
  protected:
    bool waitValue(const std::string &function, const std::string &text) {
        return pumpUntil([&] { return saw("value " + kKnob + "." + function + " " + text); });
    }
};

TEST_F(HubNotifications, KnobsAndButtonsReachTheValueCallbackInEveryEncoding) {
    for (const char *encoding : {"text", "packed", "long"}) {
        SCOPED_TRACE(encoding);
        connect({"--notify-encoding", encoding});
        ASSERT_TRUE(vhub().turn(1, 3));
        EXPECT_TRUE(waitValue("quadratureDecoder1", "3")) << events();
        ASSERT_TRUE(vhub().turn(2, -2));
        EXPECT_TRUE(waitValue("quadratureDecoder2", "-2")) << events();
        ASSERT_TRUE(vhub().press(8));
        EXPECT_TRUE(waitValue("anButton8", "15")) << events();
        ASSERT_TRUE(vhub().release(8));
        EXPECT_TRUE(waitValue("anButton8", "1000")) << events();
        tarnapiStopAPI();
        replaceHub();
        ASSERT_EQ(tarnapiStartAPI(nullptr), TARN_SUCCESS);
        ctx = tarnContextGet();
        tarntest::EventLog::install();
        seen.clear();
    }
}

TEST_F(HubNotifications, RequestsReachTheDeviceAndItsRepliesComeBack) {
    connect();
    const std::string write =
        "GET /bySerial/" + kKnob + "/api/anButton1?logicalName=mute&. \r\n\r\n";
    char errmsg[TARN_ERRMSG_SIZE] = "";
    ASSERT_EQ(tarnapiAsyncRequest(kKnob.c_str(), write.data(), (int)write.size(), errmsg),
              TARN_SUCCESS)
        << errmsg;
    ASSERT_TRUE(pumpUntil([&] { return vhub().attribute("knob.anButton1.logicalName") == "mute"; }))
        << vhub().attribute("knob.anButton1.logicalName");

    const std::string read = "GET /bySerial/" + kKnob + "/api/module.json \r\n\r\n";
    tarnRequestHandle *handle = nullptr;
    const char *reply = nullptr;
    int length = 0;
    ASSERT_EQ(tarnapiSyncRequestOpen(&handle, kKnob.c_str(), read.data(), (int)read.size(), &reply,
                                     &length, errmsg),
              TARN_SUCCESS)
        << errmsg;
    ASSERT_NE(handle, nullptr);
    const char *value = nullptr;
    int n = tarnapiExtractJsonPath("productName", reply, length, 1, &value, errmsg);
    ASSERT_GT(n, 0) << errmsg << "\n" << std::string(reply, (size_t)length);
    EXPECT_EQ(std::string(value, (size_t)n), "\"Tarn-KnobDeck\"");
    tarnRequestHandle *copy = handle;
    EXPECT_EQ(tarnapiSyncRequestClose(&handle, errmsg), TARN_SUCCESS);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(tarnapiSyncRequestClose(&copy, errmsg), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(errmsg).substr(0, 16), "Invalid argument");

    EXPECT_EQ(tarnapiSyncRequestOpen(&handle, "NOSUCHDEVICE", read.data(), (int)read.size(), &reply,
                                     &length, errmsg),
              TARN_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, nullptr);
    // A device that cannot be reached is looked for once more after a device-list update.
    EXPECT_EQ(tarnapiAsyncRequest("NOSUCHDEVICE", write.data(), (int)write.size(), errmsg),
              TARN_DEVICE_NOT_FOUND);
    EXPECT_EQ(tarntest::LogCapture::count(
                  "ASync request for NOSUCHDEVICE failed. Retrying after tarnapiUpdateDeviceList"),
              1);
}

TEST_F(HubNotifications, AHubReachedOverWebSocketIsEnumeratedAndAnswers) {
    ASSERT_TRUE(vhub().start()) << vhub().output();
    char errmsg[TARN_ERRMSG_SIZE] = "";
    ASSERT_EQ(tarnapiRegisterHub(vhub().wsUrl().c_str(), errmsg), TARN_SUCCESS) << errmsg;
    ASSERT_TRUE(pumpUntil([&] { return arrived(hubtest::kHub) && arrived(kKnob); })) << events();
    ASSERT_EQ(tarnapiUpdateDeviceList(1, errmsg), TARN_SUCCESS) << errmsg;
    EXPECT_EQ(requestsStartingWith("GET /api.json"),
              (std::vector<std::string>{"GET /api.json ", "GET /api.json?fw=61020 "}));

    const std::string read = "GET /bySerial/" + kKnob + "/api/module.json \r\n\r\n";
    tarnRequestHandle *handle = nullptr;
    const char *reply = nullptr;
    int length = 0;
    ASSERT_EQ(tarnapiSyncRequestOpen(&handle, kKnob.c_str(), read.data(), (int)read.size(), &reply,
                                     &length, errmsg),
              TARN_SUCCESS)
        << errmsg;
    const char *value = nullptr;
    int n = tarnapiExtractJsonPath("serialNumber", reply, length, 1, &value, errmsg);
    EXPECT_EQ(std::string(value, n > 0 ? (size_t)n : 0), "\"" + kKnob + "\"") << errmsg;
    EXPECT_EQ(tarnapiSyncRequestClose(&handle, errmsg), TARN_SUCCESS);

    ASSERT_TRUE(vhub().turn(1, 4));
    EXPECT_TRUE(waitValue("quadratureDecoder1", "4")) << events();
}

TEST_F(HubNotifications, AnnouncedLogLinesArePulledWhileWatched) {
    connect();
    tarnapiStartStopDeviceLog(kKnob.c_str(), 1);
    ASSERT_TRUE(vhub().ok("log knob hello world"));
    ASSERT_TRUE(pumpUntil([&] { return saw("log " + kKnob + " hello world"); })) << events();
    ASSERT_TRUE(vhub().ok("log knob second line"));
    ASSERT_TRUE(pumpUntil([&] { return saw("log " + kKnob + " second line"); })) << events();
    // Each line once: the next pull starts where the last one ended.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "log " + kKnob + " hello world"), 1);
    EXPECT_EQ(requestsStartingWith("GET /bySerial/" + kKnob + "/logs.txt?pos=0 ").size(), 1u);
}

TEST_F(HubNotifications, AfterAHubRestartTheStreamResumesAtItsPosition) {
    connect();
    ASSERT_TRUE(vhub().turn(1, 2));
    ASSERT_TRUE(waitValue("quadratureDecoder1", "2"));
    ASSERT_TRUE(vhub().press(3));
    ASSERT_TRUE(waitValue("anButton3", "15"));
    std::vector<std::string> position = vhub().lines("position");
    ASSERT_EQ(position.size(), 1u);
    const uint32_t reached = hub()->notify.position;
    EXPECT_EQ(std::to_string(reached), position[0]);
    ASSERT_GT(reached, 0u);

    const int port = vhub().httpPort();
    replaceHub();
    ASSERT_TRUE(vhub().start({"--port", std::to_string(port)})) << vhub().output();
    const std::string resume = "GET /not.byn?abs=" + std::to_string(reached) + " HTTP/1.1";
    ASSERT_TRUE(pumpUntil([&] { return !requestsStartingWith(resume).empty(); }, 15000))
        << ::testing::PrintToString(requestsStartingWith("GET /not.byn"));
    seen.clear();
    ASSERT_TRUE(vhub().turn(1, 1));
    EXPECT_TRUE(waitValue("quadratureDecoder1", "1")) << events();
}

} // namespace
