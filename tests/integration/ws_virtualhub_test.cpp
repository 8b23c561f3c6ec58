// The library's WebSocket link against the virtual hub: a hub given by its bare address,
// enumeration, requests, uploads, authentication, and what happens when the link breaks.
#include "tests/integration/ws_client.h"
#include "tests/support/virtualhub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace testsupport;
using wsclient::LinkClient;
using wsclient::Reply;
using wsclient::waitFor;

namespace {

// The serials the tests expect from the virtual hub: kHub selects the hub whose devices are
// listed, kKnob is the device addressed through /bySerial/ paths.
const std::string kHub = "THUBETH1-0A1B2";
const std::string kKnob = "TKNDCK01-3C4D5";

// Collects reported values as "id=value" strings. The storage is static because the callback is a
// plain function without a context pointer, so it outlives a test and has to be cleared by the
// next one that counts.
class Values {
  public:
    static void callback(tarnFunctionDescriptor function, const char *value) {
        char id[TARN_SERIAL_SIZE] = "";
        // Only the function's id is asked for; the null arguments are outputs not needed here. A
        // function that cannot be described is left out of the record.
        if (tarnapiDescribeFunction(function, nullptr, nullptr, id, nullptr, nullptr, nullptr,
                                    nullptr) < 0)
            return;
        std::lock_guard<std::mutex> guard(mutex());
        // A null value is stored as an empty one, since a std::string cannot be built from null.
        seen().push_back(std::string(id) + "=" + (value ? value : ""));
    }
    // Callers end the prefix with "=", so that "quadratureDecoder1=" does not also count a
    // function named quadratureDecoder10.
    static size_t count(const std::string &prefix) {
        std::lock_guard<std::mutex> guard(mutex());
        return (size_t)std::count_if(seen().begin(), seen().end(),
                                     [&](const std::string &s) { return s.rfind(prefix, 0) == 0; });
    }
    static void clear() {
        std::lock_guard<std::mutex> guard(mutex());
        seen().clear();
    }

  private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &seen() {
        static std::vector<std::string> s;
        return s;
    }
};

// Tests start the hub themselves, because its options and the credentials differ from case to
// case. stopAll() brings the fixture back to where start() can be called again, which the tests
// that loop over cases rely on.
class WsVirtualHub : public ::testing::Test {
  protected:
    // Also runs after tests that already called stopAll(); the client then counts as stopped and
    // hubp is null, so nothing is done twice.
    void TearDown() override { stopAll(); }

    // The library first: its link thread must not meet a hub that is going away.
    void stopAll() {
        client.stop();
        // The output has to be printed before the reset, which destroys the object that holds it.
        if (hubp && HasFailure()) std::cerr << "virtual hub output:\n" << hubp->output();
        hubp.reset();
    }

    // Starts the hub, then the library with the hub's bare address (credentials before it).
    void start(const std::vector<std::string> &options = {}, const std::string &credentials = "",
               bool connected = true) {
        // An ASSERT that fails in here leaves only this helper, not the test that called it.
        // Callers that go on to use the hub in a loop therefore check HasFatalFailure()
        // afterwards.
        hubp.reset(new VirtualHub);
        ASSERT_TRUE(hub().start(options)) << hub().output();
        address = credentials + "127.0.0.1:" + std::to_string(hub().httpPort());
        ASSERT_TRUE(client.start(address));
        // Cases in which the hub is meant to refuse the link pass false and wait for givenUp()
        // instead.
        if (connected) {
            ASSERT_TRUE(client.waitConnected()) << client.lastError();
        }
    }

    // The name keeps the user's and the administrator's files apart when one hub needs both.
    std::string passwordFile(const std::string &name, const std::string &password) {
        std::string path = dir.path() + "/" + name;
        writeFile(path, password + "\n");
        return path;
    }

    // Tests that address the device by its serial call this first, so that the library knows which
    // hub it is on.
    void enumerate() {
        char errmsg[TARN_ERRMSG_SIZE] = "";
        ASSERT_EQ(tarnapiUpdateDeviceList(1, errmsg), 0) << errmsg;
    }

    // Requests that came over the link with a non-zero id; synchronous ones carry 0 and are left
    // out.
    std::vector<HubRequestRecord> asyncRecords() {
        std::vector<HubRequestRecord> out;
        for (const HubRequestRecord &r : hub().requests())
            if (r.websocket && r.asyncId != 0) out.push_back(r);
        return out;
    }

    // The hub's state once the link thread has given up on it, or what it is after a while.
    bool givenUp() {
        return waitFor([&] { return client.hubState() == TARN_HUB_LINK_CLOSED; }, 5000);
    }

    // Valid only between start() and stopAll(), as it dereferences hubp.
    VirtualHub &hub() { return *hubp; }

    TempDir dir;
    // Declared before client, so the client is destroyed first, in the same order as in stopAll().
    std::unique_ptr<VirtualHub> hubp;
    LinkClient client;
    std::string address;
};

TEST_F(WsVirtualHub, AHubGivenByItsBareAddressIsEnumeratedOverTheLink) {
    start();
    // The address names no protocol, so this shows that the library settled on WebSocket by
    // itself.
    EXPECT_EQ(client.hub()->protocol, TARN_URL_PROTO_WS);
    EXPECT_EQ(client.hub()->port, hub().httpPort());
    enumerate();
    char devices[256] = "";
    int needed = 0;
    char errmsg[TARN_ERRMSG_SIZE] = "";
    ASSERT_GT(tarnapiListHubDevices(kHub.c_str(), devices, sizeof devices, &needed, errmsg), 0)
        << errmsg;
    EXPECT_NE(std::string(devices).find(kKnob), std::string::npos) << devices;
    // Everything but the upgrade itself went over the link, synchronously, on channel 0.
    std::vector<HubRequestRecord> overLink;
    for (const HubRequestRecord &r : hub().requests()) {
        if (r.websocket)
            overLink.push_back(r);
        else
            EXPECT_NE(r.line.find("GET /not.byn"), std::string::npos) << r.line;
    }
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(overLink.empty());
    for (const HubRequestRecord &r : overLink) {
        EXPECT_EQ(r.channel, 0);
        EXPECT_EQ(r.asyncId, 0);
    }
    EXPECT_NE(overLink[0].line.find("GET /api.json"), std::string::npos) << overLink[0].line;
}

TEST_F(WsVirtualHub, SynchronousAndAsynchronousRequests) {
    start();
    enumerate();
    tarnRequestHandle *handle = nullptr;
    const char *reply = nullptr;
    int length = 0;
    char errmsg[TARN_ERRMSG_SIZE] = "";
    std::string get = "GET /bySerial/" + kKnob + "/api/module.json \r\n\r\n";
    ASSERT_EQ(tarnapiSyncRequestOpen(&handle, kKnob.c_str(), get.data(), (int)get.size(), &reply,
                                     &length, errmsg),
              0)
        << errmsg;
    // The text is copied while the request is still open, so that nothing depends on reply after
    // the close.
    std::string text(reply, (size_t)length);
    EXPECT_NE(text.find("\"serialNumber\":\"" + kKnob + "\""), std::string::npos) << text;
    ASSERT_EQ(tarnapiSyncRequestClose(&handle, errmsg), 0) << errmsg;

    std::string set =
        "GET /bySerial/" + kKnob + "/api/anButton1/logicalName?logicalName=overTheLink \r\n\r\n";
    ASSERT_EQ(tarnapiAsyncRequest(kKnob.c_str(), set.data(), (int)set.size(), errmsg), 0) << errmsg;
    // The asynchronous call returns without an answer, so its effect is looked for on the hub.
    EXPECT_TRUE(waitFor(
        [&] { return hub().attribute("knob.anButton1.logicalName") == "overTheLink"; }, 5000));
    std::vector<HubRequestRecord> async = asyncRecords();
    // Exactly one record also shows that the enumeration and the synchronous request used no
    // asynchronous id.
    ASSERT_EQ(async.size(), 1u);
    EXPECT_EQ(async[0].asyncId, 48);
}

// Ids run from 48 to 126, which makes 79 of them. Request 0 gets 48, request 78 gets 48 + 78 =
// 126, and request 79, the 80th, starts again at 48.
TEST_F(WsVirtualHub, The80thAsynchronousRequestAfterAConnectionGets48) {
    start();
    enumerate();
    char errmsg[TARN_ERRMSG_SIZE] = "";
    for (int i = 0; i < 80; i++) {
        std::string set = "GET /bySerial/" + kKnob + "/api/anButton2/logicalName?logicalName=n" +
                          std::to_string(i) + " \r\n\r\n";
        ASSERT_EQ(tarnapiAsyncRequest(kKnob.c_str(), set.data(), (int)set.size(), errmsg), 0)
            << i << " " << errmsg;
    }
    ASSERT_TRUE(waitFor([&] { return asyncRecords().size() >= 80; }, 10000));
    std::vector<HubRequestRecord> async = asyncRecords();
    EXPECT_EQ(async[0].asyncId, 48);
    EXPECT_EQ(async[78].asyncId, 126);
    EXPECT_EQ(async[79].asyncId, 48);
    // The value n79 ties the last record to the last request sent, so the ids above are those of
    // requests in sending order.
    EXPECT_NE(async[79].line.find("logicalName=n79"), std::string::npos) << async[79].line;
    // The hub has seen all the requests by now, but the library still has to take in the ends of
    // the last ones.
    EXPECT_TRUE(waitFor([&] { return !tarnReqHasPending(client.hub()); }, 5000));
}

// The upload is one byte longer than what may go out unacknowledged. With version 2 that last byte
// has to wait for the hub, with version 1 all 2109 bytes leave during the stall.
TEST_F(WsVirtualHub, AnUploadAbove2108BytesWaitsForTheFirstAcknowledgement) {
    struct {
        const char *version;
        int heldAt;
    } cases[] = {{"2", 2108}, {"1", 2109}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.version);
        start({"--ws-version", c.version});
        // Stops here when start() failed, as the code below needs a hub and a link.
        if (HasFatalFailure()) return;
        std::string body =
            "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; "
            "filename=\"blob.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        std::string head;
        std::string upload;
        // Grows the file data until header and body make 2109 bytes together. The header has to be
        // rebuilt each time because Content-Length is part of it; the loop ends with a 101-byte
        // header and a body of 2008.
        for (size_t data = 0; upload.size() != 2109 && data < 2109; data++) {
            std::string b = body + std::string(data, 'u') + "\r\n--XyZ--\r\n";
            head = "POST /upload.html HTTP/1.1\r\nContent-Type: multipart/form-data; "
                   "boundary=XyZ\r\nContent-Length: " +
                   std::to_string(b.size()) + "\r\n\r\n";
            upload = head + b;
        }
        ASSERT_EQ(upload.size(), 2109u);
        // The hub reads nothing for a while, so it acknowledges nothing either.
        ASSERT_TRUE(hub().ok("stall 1500 requests"));
        wsclient::sleepMs(100); // the hub's reader turns to the stall between two short waits
        tarnTcpRequest *req = tarnReqNew(client.hub());
        char errmsg[TARN_ERRMSG_SIZE] = "";
        ASSERT_EQ(
            tarnReqOpen(req, 0, upload.data(), (int)upload.size(), 20000, nullptr, nullptr, errmsg),
            0)
            << errmsg;
        // Read under the request's lock, since the link changes the counter while the test polls
        // it.
        auto sent = [&] {
            tarnLockEnter(req->lock);
            int n = req->sendDone;
            tarnLockLeave(req->lock);
            return n;
        };
        // Waits for the part both versions may send, then leaves 300 ms in which a byte too many
        // would show. Looking at once could miss it.
        ASSERT_TRUE(waitFor([&] { return sent() >= 2108; }, 5000));
        wsclient::sleepMs(300); // well within the stall
        EXPECT_EQ(sent(), c.heldAt);
        // When the stall ends the hub acknowledges, and the held byte follows.
        EXPECT_TRUE(waitFor([&] { return sent() == 2109; }, 5000));
        // Polled with a zero wait, so a request that never finishes fails the test after 5 s.
        EXPECT_TRUE(waitFor([&] { return tarnEventWait(req->finishedEvent, 0) == 1; }, 5000));
        tarnReqClose(req);
        tarnReqFree(req);
        std::vector<HubRequestRecord> records = hub().requests();
        ASSERT_FALSE(records.empty());
        std::vector<std::string> head2 = hub().requestHead(records.back().sequence);
        ASSERT_FALSE(head2.empty());
        // The hub counted the whole body, 2008 bytes, so the pause lost and repeated nothing.
        EXPECT_EQ(head2.back(), "body " + std::to_string(upload.size() - head.size()));
        // The next case needs a hub with another version, so this one and its link go first.
        stopAll();
    }
}

// One hub setup with the credentials tried against it. The two flags say which passwords the hub
// is given, and adminAccess is compared only when the link is expected to come up.
struct AuthCase {
    const char *name;
    bool userPassword, adminPassword;
    const char *credentials;
    int connected;
    const char *error; // start of the hub's last error when not connected
    int adminAccess;
};

TEST_F(WsVirtualHub, AuthenticationOfTheLink) {
    const AuthCase cases[] = {
        {"the right password", true, false, "bob:secret@", 1, nullptr, 1},
        {"the administrator of a write-protected hub", false, true, "admin:adm1n@", 1, nullptr, 1},
        {"a user of a write-protected hub", true, true, "bob:secret@", 1, nullptr, 0},
        {"the wrong password", true, false, "bob:wrong@", 0, "Unauthorized access (tarntcp:", 0},
        {"no credentials for a hub with a password", true, false, "", 0, "Unauthorized access", 0},
        {"credentials for a hub without password", false, false, "bob:secret@", 0,
         "Authentication error : hub has no password for bob", 0},
    };
    for (const AuthCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options;
        if (c.userPassword)
            options.insert(options.end(),
                           {"--user", "bob", "--password-file", passwordFile("pw", "secret")});
        if (c.adminPassword)
            options.insert(options.end(),
                           {"--admin-password-file", passwordFile("admin", "adm1n")});
        start(options, c.credentials, c.connected);
        if (HasFatalFailure()) return;
        if (c.connected) {
            // A user gets administrator access when the hub has no administrator password, and
            // loses it when there is one: bob has 1 in the first case and 0 in the third.
            EXPECT_EQ(client.hub()->adminAccess, c.adminAccess);
            // Listing devices has to work for a plain user too.
            enumerate();
        } else {
            // Refused for good: the thread ends, and the hub sees no second attempt.
            ASSERT_TRUE(givenUp()) << client.lastError();
            // Only the start is compared, as the text goes on with details that the cases do not
            // fix.
            EXPECT_EQ(client.lastError().rfind(c.error, 0), 0u) << client.lastError();
            // Longer than the 500 ms after which a first retry would come, so a second connection
            // would have been counted by now.
            wsclient::sleepMs(1200);
            EXPECT_EQ(hub().connectionsAccepted(), 1u);
        }
        stopAll();
    }
}

// Here the error arrives on a link that is already up, unlike the refusals during authentication,
// and it must be just as final.
TEST_F(WsVirtualHub, AMetaError401EndsTheLinkForGood) {
    start();
    // The client can count as connected a little before the hub does, and the command needs the
    // hub's side of the link.
    ASSERT_TRUE(hub().waitWsReady());
    ASSERT_TRUE(hub().ok("ws error 401"));
    ASSERT_TRUE(givenUp()) << client.lastError();
    EXPECT_EQ(client.lastError().rfind("Unauthorized access (tarntcp:", 0), 0u)
        << client.lastError();
    wsclient::sleepMs(1200);
    EXPECT_EQ(hub().connectionsAccepted(), 1u);
}

TEST_F(WsVirtualHub, AnotherMetaErrorIsRetried) {
    start();
    ASSERT_TRUE(hub().waitWsReady());
    ASSERT_TRUE(hub().ok("ws error 503"));
    // The second connection is awaited first: right after the command the state may still be that
    // of the old link, and waitConnected() alone would pass on it.
    ASSERT_TRUE(waitFor([&] { return hub().connectionsAccepted() >= 2; }, 5000));
    ASSERT_TRUE(client.waitConnected());
    // Read after the link is back, so this also shows that a reconnection keeps the reason for the
    // last break.
    EXPECT_EQ(client.lastError(), "Remote hub closed connection with error 503");
}

TEST_F(WsVirtualHub, AWrongAsynchronousSignatureClosesTheLinkWhichComesBack) {
    start();
    enumerate();
    ASSERT_TRUE(hub().ok("ws badsig"));
    char errmsg[TARN_ERRMSG_SIZE] = "";
    std::string set =
        "GET /bySerial/" + kKnob + "/api/anButton3/logicalName?logicalName=signed \r\n\r\n";
    // Success here means only that the request was taken; the bad signature comes later, with the
    // hub's close of it.
    ASSERT_EQ(tarnapiAsyncRequest(kKnob.c_str(), set.data(), (int)set.size(), errmsg), 0) << errmsg;
    ASSERT_TRUE(waitFor([&] { return hub().connectionsAccepted() >= 2; }, 5000));
    EXPECT_EQ(client.lastError().rfind("WS: Incorrect async-close signature on tcpChan 0 ", 0), 0u)
        << client.lastError();
    ASSERT_TRUE(client.waitConnected());
    // A full request shows that the new link carries traffic, beyond being reported as connected.
    Reply r = client.request("GET /api.json \r\n\r\n");
    EXPECT_EQ(r.status, 1) << r.message;
}

TEST_F(WsVirtualHub, ADroppedLinkComesBackAndNotificationsResume) {
    start();
    tarnapiSetFunctionValueCallback(Values::callback);
    // Drops what an earlier test in this process left in the static list.
    Values::clear();
    enumerate();
    ASSERT_TRUE(hub().turn(1, 1));
    // Proves that notifications arrive before the break, without which their return would mean
    // little.
    ASSERT_TRUE(waitFor([&] { return Values::count("quadratureDecoder1=") >= 1; }, 5000));

    ASSERT_TRUE(hub().ok("ws drop"));
    ASSERT_TRUE(waitFor([&] { return hub().connectionsAccepted() >= 2; }, 5000));
    ASSERT_TRUE(client.waitConnected());
    EXPECT_EQ(client.lastError().rfind("No more data (tarntcp:", 0), 0u) << client.lastError();
    ASSERT_TRUE(hub().waitWsReady());
    // The list keeps the values from before the break, so the test compares with a count taken on
    // the new link instead of looking for the first value.
    size_t before = Values::count("quadratureDecoder1=");
    ASSERT_TRUE(hub().turn(1, 2));
    EXPECT_TRUE(waitFor([&] { return Values::count("quadratureDecoder1=") > before; }, 5000));
}

// Device log lines as the callback got them. The list is never emptied, so a test needs a text of
// its own to look for.
class LogLines {
  public:
    static void callback(tarnDeviceDescriptor, const char *line) {
        std::lock_guard<std::mutex> guard(mutex());
        all().push_back(line);
    }
    // Compares whole lines, so a line that arrives cut or with something added does not count.
    static bool has(const std::string &text) {
        std::lock_guard<std::mutex> guard(mutex());
        return std::find(all().begin(), all().end(), text) != all().end();
    }

  private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &all() {
        static std::vector<std::string> lines;
        return lines;
    }
};

TEST_F(WsVirtualHub, AnnouncedDeviceLogLinesArePulledOverTheLink) {
    start({"--keepalive-ms", "300"});
    enumerate();
    tarnapiSetDeviceLogCallback(LogLines::callback);
    tarnapiStartStopDeviceLog(kKnob.c_str(), 1);
    ASSERT_TRUE(hub().ok("log knob pulled over the link"));
    EXPECT_TRUE(waitFor([] { return LogLines::has("pulled over the link"); }, 5000));
    // The line could have come another way, so the hub's records must also show a request for the
    // log made asynchronously over WebSocket.
    bool asked = false;
    for (const HubRequestRecord &r : hub().requests())
        asked |= r.websocket && r.asyncId != 0 && r.line.find("logs.txt?pos=") != std::string::npos;
    EXPECT_TRUE(asked);
}

TEST_F(WsVirtualHub, ASilentLinkIsClosedAndReopenedAtOnce) {
    start({"--keepalive-ms", "500"});
    // The silence has to follow a keep-alive already received, so the stall starts only after one
    // was seen.
    ASSERT_TRUE(waitFor([&] { return client.hub()->notify.keepAliveSeen != 0; }, 5000));
    // Keep-alives stop: after 6144 ms of silence the watchdog ends the connection.
    ASSERT_TRUE(hub().ok("stall 9000 streams"));
    // The limit leaves nearly 3 s beyond the 6144 ms of the watchdog and ends about when the stall
    // does, so the new connection is owed to the watchdog and not to streams that resumed.
    ASSERT_TRUE(waitFor([&] { return hub().connectionsAccepted() >= 2; }, 9000));
    // No failed attempt is on the count, so the link was reopened without the delay of a retry.
    EXPECT_EQ(client.hub()->ws->attemptCount, 0);
}

// A way for the hub to spoil the upgrade, given as the argument of its "ws upgrade" command, and
// how the resulting error begins.
struct UpgradeCase {
    const char *mode;
    const char *error;
};

TEST_F(WsVirtualHub, AHubThatRefusesTheUpgradeIsNotRetried) {
    const UpgradeCase cases[] = {
        {"status 200", "hub does not support WebSocket (tarntcp:"},
        {"bad-accept", "hub does not use same WebSocket protocol (tarntcp:"},
        {"no-accept", "Invalid WebSocket header (tarntcp:"},
    };
    for (const UpgradeCase &c : cases) {
        SCOPED_TRACE(c.mode);
        // Does by hand what start() does, because the hub must be told how to answer before the
        // library makes its first connection.
        hubp.reset(new VirtualHub);
        ASSERT_TRUE(hub().start());
        ASSERT_TRUE(hub().ok(std::string("ws upgrade ") + c.mode));
        ASSERT_TRUE(client.start("127.0.0.1:" + std::to_string(hub().httpPort())));
        // Waits for the closed state; a link that kept retrying would not settle there and would
        // time out.
        ASSERT_TRUE(givenUp()) << client.lastError();
        EXPECT_EQ(client.lastError().rfind(c.error, 0), 0u) << client.lastError();
        stopAll();
    }
}

} // namespace
