// The library's HTTP transport and hub registry against the virtual hub on loopback.
#include "core/tarnhub.h"
#include "tests/support/virtualhub.h"
#include "tests/unit/tarnapi_fixture.h"
#include "tests/unit/tarntcp_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace testsupport;
using tarntest::LogCapture;
using tarntest::messageText;
using tarntest::runSync;

namespace {

const std::string kHubSerial = "THUBETH1-0A1B2";
const std::string kKnob = "TKNDCK01-3C4D5";

class HttpVirtualHub : public tarntest::CoreTest {
  protected:
    void TearDown() override {
        tarnReqFree(req);
        tarnHubDestroy(hub);
        CoreTest::TearDown();
    }
    // A hub record of our own, without registration: no helper thread, no notification
    // stream, so every connection the virtual hub counts is one of the test's.
    void useHub(const std::string &url) {
        char errmsg[TARN_ERRMSG_SIZE] = "";
        ASSERT_EQ(tarnHubCreate(url.c_str(), &hub, errmsg), TARN_SUCCESS) << errmsg;
        req = tarnReqNew(hub);
        ASSERT_NE(req, nullptr);
    }
    tarnHubRecord *registered(const std::string &url) {
        tarnUrlRef ref = tarnUrlParse(url.c_str(), 1, nullptr);
        int slot = ref == TARN_INVALID_REF ? -1 : tarnHubFindByUrl(ctx, ref);
        return slot < 0 ? nullptr : ctx->hubs[slot];
    }
    VirtualHub vhub;
    tarnHubRecord *hub = nullptr;
    tarnTcpRequest *req = nullptr;
};

bool waitFor(const std::function<bool()> &done, int ms = 10000) {
    for (int i = 0; i < ms / 10; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST_F(HttpVirtualHub, DownloadsInfoJson) {
    ASSERT_TRUE(vhub.start()) << vhub.output();
    uint8_t *reply = nullptr;
    char errmsg[TARN_ERRMSG_SIZE] = "";
    int len =
        tarnTcpDownload("127.0.0.1", (uint16_t)vhub.httpPort(), "/info.json", 5000, &reply, errmsg);
    ASSERT_GT(len, 0) << errmsg;
    std::string text((const char *)reply, (size_t)len);
    free(reply);
    EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u) << text;
    char serial[TARN_SERIAL_SIZE];
    tarnHubProtocol table[TARN_HUB_PROTO_TABLE_SIZE];
    int count = 0;
    ASSERT_EQ(tarnHubParseInfoJson(text.data(), len, serial, table, &count, errmsg), 0) << errmsg;
    EXPECT_EQ(serial, kHubSerial);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(table[0].code, TARN_HUB_PROTO_HTTP);
    EXPECT_EQ(table[0].port, vhub.httpPort());

    auto requests = vhub.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().line, "GET /info.json HTTP/1.1");
}

TEST_F(HttpVirtualHub, KeepAliveRequestsUseOneConnection) {
    ASSERT_TRUE(vhub.start()) << vhub.output();
    useHub(vhub.url());
    uint64_t before = vhub.connectionsAccepted();
    const char *values[] = {"0", "65536", "-98304", "131072"};
    for (const char *value : values) {
        std::string write = "GET /bySerial/" + kKnob +
                            "/api/quadratureDecoder1/currentValue?currentValue=" + value + "&. ";
        auto r = runSync(req, write + "\r\n\r\n", 5000);
        ASSERT_EQ(r.status, 1) << r.errmsg;
        EXPECT_EQ(r.body, "OK\r\n\r\n\r\n");
    }
    EXPECT_EQ(vhub.connectionsAccepted() - before, 1u);
    EXPECT_EQ(vhub.attribute("knob.quadratureDecoder1.currentValue"), "131072");

    // A request without the marker closes the kept connection's turn: it is sent on it, with
    // "Connection: close".
    auto r = runSync(req, "GET /api/module/logicalName \r\n\r\n", 5000);
    EXPECT_EQ(r.status, 1) << r.errmsg;
    EXPECT_EQ(vhub.connectionsAccepted() - before, 1u);
    auto requests = vhub.requests();
    ASSERT_GE(requests.size(), 5u);
    for (size_t i = requests.size() - 5; i < requests.size() - 1; i++)
        EXPECT_TRUE(requests[i].keepAlive) << requests[i].line;
    EXPECT_FALSE(requests.back().keepAlive);
}

TEST_F(HttpVirtualHub, RegisteredHubStreamsAndUnregisters) {
    ASSERT_TRUE(vhub.start()) << vhub.output();
    char errmsg[TARN_ERRMSG_SIZE] = "";
    std::string url = vhub.url();
    ASSERT_EQ(tarnapiRegisterHub(url.c_str(), errmsg), TARN_SUCCESS) << errmsg;
    tarnHubRecord *h = registered(url);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->protocol, TARN_URL_PROTO_HTTP);
    EXPECT_TRUE(tarnEventWait(h->threadStarted, 5000));
    // The hub's thread opens the notification stream.
    EXPECT_TRUE(waitFor([&] { return tarnHubLinkState(h) == TARN_HUB_LINK_CONNECTED; }))
        << tarnHubLinkState(h);

    // The same hub under another prefix or with credentials is still the same hub.
    std::string port = std::to_string(vhub.httpPort());
    for (std::string again : {url, "ws://127.0.0.1:" + port, "user:pw@127.0.0.1:" + port}) {
        EXPECT_EQ(tarnapiRegisterHub(again.c_str(), errmsg), TARN_SUCCESS) << again << errmsg;
    }
    int hubs = 0;
    for (int i = 0; i < TARN_MAX_HUBS; i++) hubs += ctx->hubs[i] != nullptr;
    EXPECT_EQ(hubs, 1);

    tarnapiUnregisterHub("http://127.0.0.1:1"); // never registered: nothing happens
    EXPECT_NE(registered(url), nullptr);
    tarnapiUnregisterHub(url.c_str());
    EXPECT_EQ(registered(url), nullptr);
    EXPECT_TRUE(waitFor([&] {
        for (const auto &line : vhub.lines("connections"))
            if (line == "open 0") return true;
        return false;
    })) << "the notification stream stays open";
}

TEST_F(HttpVirtualHub, AutoUrlChoosesTheProtocolFromInfoJson) {
    int port = freeLoopbackPort();
    std::string p = std::to_string(port);
    ASSERT_TRUE(vhub.start({"--port", p, "--info-protocols", "wss:443,https:443,http:" + p}))
        << vhub.output();
    char errmsg[TARN_ERRMSG_SIZE] = "";
    std::string url = "auto://admin:topsecret@127.0.0.1:" + p;
    ASSERT_EQ(tarnapiRegisterHub(url.c_str(), errmsg), TARN_SUCCESS) << errmsg;
    tarnHubRecord *h = registered(url);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->serial, kHubSerial.c_str());
    EXPECT_EQ(h->protocol, TARN_URL_PROTO_HTTP);
    EXPECT_EQ(h->port, port);
    EXPECT_EQ(LogCapture::count("Skip proto Secure WebSocket port 443\n"), 1);
    EXPECT_EQ(LogCapture::count("Hub auto://admin:***@127.0.0.1:" + p +
                                " will use HTTP proto on port " + p + "\n"),
              1);
    for (const std::string &line : LogCapture::lines())
        EXPECT_EQ(line.find("topsecret"), std::string::npos) << line;

    // A hub that does not answer cannot be registered by "auto://".
    vhub.stop();
    EXPECT_EQ(tarnapiRegisterHub(("auto://127.0.0.1:" + std::to_string(freeLoopbackPort())).c_str(),
                                 errmsg),
              TARN_INVALID_ARGUMENT);
    EXPECT_EQ(messageText(errmsg), "Unable to connect to server");
}

class HttpVirtualHubDigest : public HttpVirtualHub {
  protected:
    void SetUp() override {
        HttpVirtualHub::SetUp();
        writeFile(dir.path() + "/password", "open sesame\n");
        ASSERT_TRUE(vhub.start({"--user", "alice", "--password-file", dir.path() + "/password"}))
            << vhub.output();
    }
    std::string withCredentials(const std::string &credentials) {
        return "http://" + credentials + "@127.0.0.1:" + std::to_string(vhub.httpPort());
    }
    TempDir dir;
};

TEST_F(HttpVirtualHubDigest, RightPasswordReadsTheHub) {
    useHub(withCredentials("alice:open sesame"));
    for (int i = 0; i < 3; i++) {
        auto r = runSync(req, "GET /api.json \r\n\r\n", 5000);
        ASSERT_EQ(r.status, 1) << r.errmsg;
        EXPECT_NE(r.body.find("\"serialNumber\":\"" + kHubSerial + "\""), std::string::npos)
            << r.body.substr(0, 200);
    }
    // One challenge, then every request carries the answer: 401 once, then 200s.
    auto requests = vhub.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].status, 401);
    for (size_t i = 1; i < requests.size(); i++) EXPECT_EQ(requests[i].status, 200);
}

TEST_F(HttpVirtualHubDigest, WrongPasswordEndsUnauthorized) {
    for (std::string credentials : {"alice:open says me", "bob:open sesame"}) {
        tarnReqFree(req);
        tarnHubDestroy(hub);
        useHub(withCredentials(credentials));
        vhub.command("clear");
        auto r = runSync(req, "GET /api.json \r\n\r\n", 5000);
        EXPECT_EQ(r.status, TARN_UNAUTHORIZED) << credentials;
        EXPECT_EQ(messageText(r.errmsg), "Access denied, authorization required");
        EXPECT_EQ(vhub.requests().size(), 5u) << "gives up after the fifth refusal";
    }
}

} // namespace
