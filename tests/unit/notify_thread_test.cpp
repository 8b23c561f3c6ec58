// The HTTP notification thread of a registered hub against scripted loopback peers: the
// answers a hub may give to "GET /not.byn" and what the thread makes of them.
#include "core/tarnhub.h"

#include "tarnapi_fixture.h"
#include "tarntcp_peer.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using tarntest::LogCapture;
using tarntest::PeerConnection;
using tarntest::ScriptedPeer;

namespace {

// Polls every 10 ms, since the state changes on another thread. The condition is tested before the
// deadline, so one that already holds returns true at once and one that turns true during the last
// sleep still counts.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class NotifyThread : public tarntest::CoreTest {
  protected:
    // Registers the peer's URL and finds the record through the slot of the parsed URL. It returns
    // null on failure, as a fatal assertion can't be used in a function with a result, so callers
    // must check it. The URL stays in the member for the unregistering at the end of each test.
    tarnHubRecord *registerPeer(const ScriptedPeer &peer) {
        url = "http://127.0.0.1:" + std::to_string(peer.port());
        char errmsg[TARN_ERRMSG_SIZE] = "";
        EXPECT_EQ(tarnapiRegisterHub(url.c_str(), errmsg), TARN_SUCCESS) << errmsg;
        tarnUrlRef ref = tarnUrlParse(url.c_str(), 1, nullptr);
        int slot = ref == TARN_INVALID_REF ? -1 : tarnHubFindByUrl(ctx, ref);
        return slot < 0 ? nullptr : ctx->hubs[slot];
    }
    std::string url;
};

TEST_F(NotifyThread, AStreamClosedByTheHubIsResumedAtItsPosition) {
    ScriptedPeer peer([&](PeerConnection &c, int index) {
        std::string head = c.readHead();
        peer.record(head);
        if (index == 0) {
            // The marker, the position, two values: 7 + 5 + 6 bytes of the stream.
            c.send("HTTP/1.1 200 OK\r\n\r\nTN01\nLN01@7\nyA01\nyA012\n");
            return; // closed by the hub
        }
        c.send("HTTP/1.1 200 OK\r\n\r\nTN01\nLN01@18\n");
        // Holds the second stream open, so that the link can be seen as connected.
        c.waitClosed(5000);
    });
    tarnHubRecord *hub = registerPeer(peer);
    ASSERT_NE(hub, nullptr);
    ASSERT_TRUE(waitFor([&] { return peer.heads().size() >= 2; }));
    std::vector<std::string> heads = peer.heads();
    EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "GET /not.byn HTTP/1.1");
    // 18 is the announced 7 plus the 5 and 6 bytes of the two value lines.
    EXPECT_EQ(heads[1].substr(0, heads[1].find("\r\n")), "GET /not.byn?abs=18 HTTP/1.1");
    EXPECT_TRUE(waitFor([&] { return tarnHubLinkState(hub) == TARN_HUB_LINK_CONNECTED; }));
    EXPECT_EQ(LogCapture::count("Disconnected from network hub " + url +
                                " (Connection closed by remote host"),
              1);
    tarnapiUnregisterHub(url.c_str());
}

TEST_F(NotifyThread, AHubThatCannotStreamIsNotAskedAgain) {
    ScriptedPeer peer([&](PeerConnection &c, int) {
        c.readHead();
        c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        // The peer leaves the closing to the client, so the closed state comes from the 404 and
        // not from a lost connection.
        c.waitClosed(3000);
    });
    tarnHubRecord *hub = registerPeer(peer);
    ASSERT_NE(hub, nullptr);
    ASSERT_TRUE(waitFor([&] { return tarnHubLinkState(hub) == TARN_HUB_LINK_CLOSED; }));
    EXPECT_EQ(LogCapture::count("Network hub 127.0.0.1 cannot provide notifications"), 1);
    // Longer than the first retry pause of 500 ms, so a thread that tried again would show up as a
    // second connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(peer.connections(), 1);
    tarnapiUnregisterHub(url.c_str());
}

TEST_F(NotifyThread, AHubThatHangsUpAtOnceIsAskedAgainOnlyAfterAPause) {
    // Returning from the handler closes the connection without an answer.
    ScriptedPeer peer([&](PeerConnection &c, int) { c.readHead(500); });
    tarnHubRecord *hub = registerPeer(peer);
    ASSERT_NE(hub, nullptr);
    // The pauses grow with every try: 500 ms, 1000 ms, 2000 ms.
    ASSERT_TRUE(waitFor([&] { return hub->notify.failureCount >= 3; }, 10000));
    // Three failures give 2000 ms. More may have followed since the wait ended, hence the lower
    // bound.
    EXPECT_GE(hub->notify.retryDelayMs, 2000u);
    // Each connection ends in a counted failure, apart from one that may still be under way.
    EXPECT_LE(peer.connections(), hub->notify.failureCount + 1);
    EXPECT_NE(tarnHubLinkState(hub), TARN_HUB_LINK_CONNECTED);
    tarnapiUnregisterHub(url.c_str());
}

} // namespace
