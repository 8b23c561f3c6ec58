// Requests on a channel: queueing, identifiers, how the pump cuts them into frames, and their
// close.
#include "tests/unit/ws_fixture.h"

#include <string>
#include <thread>
#include <vector>

namespace {

using wstest::CallbackRecord;
using wstest::Frame;

// The link is ready before each test starts, so a request can be queued at once; frames leave only
// when the test pumps.
class WsQueue : public wstest::LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        ready();
    }
    // A request of exactly n bytes as it goes out.
    static std::string postOf(size_t n) {
        // The head alone is 30 bytes, so n must not be smaller or the unsigned subtraction wraps
        // around.
        std::string head = "POST /upload.html HTTP/1.1\r\n\r\n";
        return head + std::string(n - head.size(), 'b');
    }
};

// The range 48 to 126 holds 79 identifiers, so index 78 gets the last one and index 79 starts
// over. Each request is answered before the next is opened, so the repeated 48 never meets an open
// request with the same identifier.
TEST_F(WsQueue, AsynchronousIdentifiersRunFrom48To126AndRoundAgain) {
    std::vector<int> ids;
    for (int i = 0; i < 80; i++) {
        CallbackRecord record;
        tarnTcpRequest *req = open("GET /x \r\n\r\n", &record);
        ids.push_back(req->asyncId);
        ASSERT_EQ(pump(), 0);
        // The identifier at the end of the reply is what ties it to its asynchronous request.
        ASSERT_EQ(message("\x48" + std::string(1, (char)req->asyncId)), 0) << errmsg;
        // The record lives for one turn of the loop only, so the callback must have run before the
        // turn ends.
        ASSERT_EQ(record.calls, 1);
    }
    EXPECT_EQ(ids.front(), 48);
    EXPECT_EQ(ids[78], 126);
    EXPECT_EQ(ids[79], 48); // the 80th
    // A new connection starts again at 48 (tarnWsOpen resets it).
    link->nextAsyncId = 100;
    EXPECT_EQ(tarnWsNextAsyncId(link), 100);
    // A value below the range is not handed out; counting begins at 48 instead.
    link->nextAsyncId = 0;
    EXPECT_EQ(tarnWsNextAsyncId(link), 48);
}

TEST_F(WsQueue, AQueueTakesEighteenRequestsAndRefusesWhenTheLinkIsNotReady) {
    std::vector<tarnTcpRequest *> held;
    // Nothing is pumped here, so all 18 requests stay in the queue and the next one finds no room.
    for (int i = 0; i < 18; i++) held.push_back(open("GET /x \r\n\r\n"));
    tarnTcpRequest *extra = tarnReqNew(hub);
    char why[TARN_ERRMSG_SIZE] = "";
    // A short time-out: the queue stays full, nobody drains it.
    EXPECT_EQ(tarnReqOpen(extra, 0, "GET /y \r\n\r\n", 11, 250, nullptr, nullptr, why),
              TARN_IO_ERROR);
    EXPECT_EQ(std::string(why).rfind("Unable to queue request (WebSocket) (tarntcp:", 0), 0u)
        << why;
    // These requests were never sent, so they can be closed without an answer from the hub. This
    // also empties the queue, which leaves the link state as the only reason for the next refusal.
    for (tarnTcpRequest *r : held) closeAndFree(r);

    tarnWsSetLinkState(link, WS_AUTHENTICATING);
    EXPECT_EQ(tarnReqOpen(extra, 0, "GET /y \r\n\r\n", 11, 250, nullptr, nullptr, why),
              TARN_IO_ERROR);
    EXPECT_EQ(std::string(why).rfind("Hub is not ready (WebSocket) (tarntcp:", 0), 0u) << why;
    EXPECT_EQ(link->channels[0].queue, nullptr);
    closeAndFree(extra);
}

struct ChunkCase {
    const char *name;
    std::string request;
    bool async;
    std::vector<std::string> frames; // payloads; '#' stands for the request's identifier
};

// A payload holds at most 125 bytes: one header byte and 124 of data. An asynchronous request must
// also fit its identifier behind its last byte, so 123 bytes still go in one frame, while 124 fill
// a frame and push the identifier into a second one of its own. Only the frame with the identifier
// has the header 0x48; those before it have 0x08. A synchronous request of 250 bytes is cut into
// 124, 124 and 2.
TEST_F(WsQueue, ThePumpCutsRequestsIntoFramesOf124DataBytes) {
    const std::string get = "GET /api.json \r\n\r\n";
    const ChunkCase cases[] = {
        {"a synchronous GET", get, false, {"\x08" + get}},
        {"a GET loses its header lines",
         "GET /api.json \r\nHost: x\r\n\r\n",
         false,
         {"\x08" + get}},
        {"an asynchronous request of 10 bytes", "GET /a \r\n\r\n", true, {"\x48GET /a \r\n\r\n#"}},
        {"an asynchronous request of 123 bytes", postOf(123), true, {"\x48" + postOf(123) + "#"}},
        {"an asynchronous request of 124 bytes",
         postOf(124),
         true,
         {"\x08" + postOf(124), "\x48#"}},
        {"an asynchronous request of 125 bytes",
         postOf(125),
         true,
         {"\x08" + postOf(125).substr(0, 124), "\x48" + postOf(125).substr(124) + "#"}},
        {"a synchronous request of 250 bytes",
         postOf(250),
         false,
         {"\x08" + postOf(250).substr(0, 124), "\x08" + postOf(250).substr(124, 124),
          "\x08" + postOf(250).substr(248)}},
    };
    for (const ChunkCase &c : cases) {
        SCOPED_TRACE(c.name);
        CallbackRecord record;
        tarnTcpRequest *req = open(c.request, c.async ? &record : nullptr);
        std::string id(1, (char)req->asyncId);
        ASSERT_EQ(pump(), 0) << errmsg;
        std::vector<Frame> frames = capture.take();
        ASSERT_EQ(frames.size(), c.frames.size());
        for (size_t i = 0; i < frames.size(); i++) {
            std::string expected = c.frames[i];
            // The identifier is known only once the request is open, so the mark at the end of the
            // expected payload is replaced here.
            if (c.async && expected.back() == '#') expected.back() = id[0];
            EXPECT_EQ(frames[i].first, 0x82) << i;
            EXPECT_TRUE(frames[i].masked) << i;
            EXPECT_EQ(frames[i].payload, expected) << i;
        }
        // An asynchronous request is over with its reply and is not freed here; a synchronous one
        // stays with the test, which closes it.
        if (c.async) {
            ASSERT_EQ(message("\x48OK" + id), 0) << errmsg;
        } else {
            ASSERT_EQ(message("\x10OK"), 0) << errmsg;
            closeAndFree(req);
        }
        capture.take();
    }
}

// An asynchronous request lets the next one go out as soon as it is sent. A synchronous one holds
// back everything behind it, asynchronous requests included, until the hub closes it. So the first
// pass sends /a1 and /s, and the second sends /a2 and /later without waiting for the reply to /a2.
TEST_F(WsQueue, AnOpenSynchronousRequestHoldsBackTheOnesBehindItButNotAsynchronousOnes) {
    CallbackRecord first, second;
    open("GET /a1 \r\n\r\n", &first);
    tarnTcpRequest *sync = open("GET /s \r\n\r\n");
    open("GET /a2 \r\n\r\n", &second);
    tarnTcpRequest *later = open("GET /later \r\n\r\n");
    ASSERT_EQ(pump(), 0);
    std::vector<Frame> frames = capture.take();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload.substr(1, 7), "GET /a1");
    EXPECT_EQ(frames[1].payload.substr(1, 6), "GET /s");
    // The first asynchronous reply, then the synchronous one: what waited goes out.
    ASSERT_EQ(message("\x48" + std::string(1, (char)TARN_WS_ASYNC_ID_FIRST)), 0) << errmsg;
    ASSERT_EQ(message("\x10"), 0) << errmsg;
    capture.take();
    ASSERT_EQ(pump(), 0);
    frames = capture.take();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload.substr(1, 7), "GET /a2");
    EXPECT_EQ(frames[1].payload.substr(1, 10), "GET /later");
    // The second asynchronous request got the next identifier, 49.
    ASSERT_EQ(message("\x48" + std::string(1, (char)(TARN_WS_ASYNC_ID_FIRST + 1))), 0) << errmsg;
    EXPECT_EQ(second.calls, 1);
    ASSERT_EQ(message("\x10"), 0) << errmsg;
    closeAndFree(sync);
    closeAndFree(later);
}

// The close blocks until the hub has answered, so it runs on a thread of its own while the test
// plays both the pump and the hub.
TEST_F(WsQueue, ClosingAnOpenRequestSendsTcpCloseAndWaitsForTheHubs) {
    tarnTcpRequest *req = open("GET /slow \r\n\r\n");
    ASSERT_EQ(pump(), 0);
    capture.take();
    std::thread closer([&] { tarnReqClose(req); });
    // The closer marks the request; the pump sends the close (bounded wait for the mark).
    bool sent = false;
    // At most 500 rounds of 5 ms, about 2.5 seconds. A pass before the request is marked sends
    // nothing and is simply repeated.
    for (int i = 0; i < 500 && !sent; i++) {
        ASSERT_EQ(pump(), 0);
        std::vector<Frame> frames = capture.take();
        sent = frames.size() == 1 && frames[0].payload == "\x10";
        if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(req->linkState, REQ_LINK_CLOSING);
    ASSERT_EQ(message("\x10"), 0) << errmsg;
    closer.join();
    EXPECT_EQ(req->linkState, REQ_LINK_IDLE);
    // The closer must have returned because of the hub's answer, not because it gave up waiting.
    EXPECT_EQ(tarntest::LogCapture::count("websocket close without ack"), 0);
    EXPECT_EQ(link->channels[0].queue, nullptr);
    // The hub's close did not get a close back: the request was no longer open.
    EXPECT_EQ(capture.count(), 0u);
    tarnReqFree(req);
}

TEST_F(WsQueue, AFailedFrameWriteFailsTheRequest) {
    tarnTcpRequest *req = open("GET /x \r\n\r\n");
    capture.failWrites = true;
    EXPECT_EQ(pump(), TARN_IO_ERROR);
    EXPECT_EQ(req->status, TARN_IO_ERROR);
    // A wait of 0 ms only looks: the event must already be set when the pump returns, so that a
    // waiting caller wakes up.
    EXPECT_EQ(tarnEventWait(req->finishedEvent, 0), 1);
    capture.failWrites = false;
    tarnWsEndRequests(hub, TARN_IO_ERROR, errmsg);
    closeAndFree(req);
}

// A request counts from the moment it is queued, before a byte is sent, and stops counting when
// the hub closes it, even though it has not been freed yet.
TEST_F(WsQueue, PendingMeansARequestIsNotIdle) {
    EXPECT_FALSE(tarnReqHasPending(hub));
    tarnTcpRequest *req = open("GET /x \r\n\r\n");
    EXPECT_TRUE(tarnReqHasPending(hub));
    ASSERT_EQ(pump(), 0);
    ASSERT_EQ(message("\x10"), 0);
    EXPECT_FALSE(tarnReqHasPending(hub));
    closeAndFree(req);
}

} // namespace
