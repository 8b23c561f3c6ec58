// tarnWsProcessMessage: what each message from the hub does to the link and its requests.
#include "tests/unit/ws_fixture.h"

#include <string>
#include <vector>

namespace {

using wstest::bytes;
using wstest::CallbackRecord;
using wstest::Frame;

// Starts each test on a link that is already authenticated, with nothing queued or written.
class WsDispatch : public wstest::LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        ready();
    }
    // Compares only the start, as formatted messages end in a suffix with tag and line.
    bool messageIs(const char *start) { return std::string(errmsg).rfind(start, 0) == 0; }
};

// One message and its expected effect. The first byte of a message holds the type in its upper
// five bits and the channel in the lower three: 0x4B is 9 * 8 + 3, type 9 (TCP_ASYNCCLOSE) on
// channel 3.
struct DispatchCase {
    const char *name;
    std::string message;
    tarnErrorCode result;
    const char *errmsgStart; // or null
    const char *logged;      // or null
};

TEST_F(WsDispatch, MessagesWithoutARequestToServe) {
    // Channels 0 to 3 are reported as closed, higher ones as unexpected. The code of a META_ERROR
    // is sent low byte first, so 0x91, 0x01 is 0x0191 = 401. Messages that are cut short or of
    // unknown type are ignored with result 0.
    const DispatchCase cases[] = {
        {"type 0 is ignored", bytes({0x00, 'x'}), 0, nullptr, nullptr},
        {"an empty message", "", 0, nullptr, nullptr},
        {"type 3 is not used", bytes({0x18, 1, 2}), 0, nullptr, "Invalid WS stream type (3)\n"},
        {"type 31 is not used", bytes({0xF8}), 0, nullptr, "Invalid WS stream type (31)\n"},
        {"TCP on an empty channel", bytes({0x08, 'x'}), TARN_IO_ERROR,
         "WS: Drop frame for closed tcpChan 0 (TCP/empty)\n",
         "WS: Drop frame for closed tcpChan 0 (TCP/empty)\n"},
        {"TCP_CLOSE on channel 2", bytes({0x12}), TARN_IO_ERROR,
         "WS: Drop frame for closed tcpChan 2 (TCP_CLOSE/empty)\n", nullptr},
        {"TCP_ASYNCCLOSE on channel 3", bytes({0x4B, 48}), TARN_IO_ERROR,
         "WS: Drop frame for closed tcpChan 3 (TCP_ASYNCCLOSE/empty)\n", nullptr},
        {"TCP on channel 5", bytes({0x0D, 'x'}), TARN_IO_ERROR,
         "WS: Unexpected frame for tcpChan 5 (TCP)\n", "WS: Unexpected frame for tcpChan 5"},
        {"TCP_ASYNCCLOSE on channel 7", bytes({0x4F, 48}), TARN_IO_ERROR,
         "WS: Unexpected frame for tcpChan 7 (TCP_ASYNCCLOSE)\n", nullptr},
        {"META_ERROR 401", bytes({0x28, 6, 0, 0x91, 0x01}), TARN_UNAUTHORIZED,
         "Unauthorized access (tarntcp:", nullptr},
        {"META_ERROR 500", bytes({0x28, 6, 0, 0xF4, 0x01}), TARN_IO_ERROR,
         "Remote hub closed connection with error 500", nullptr},
        {"a META_ERROR cut short", bytes({0x28, 6, 0, 0x91}), 0, nullptr, nullptr},
        {"an unknown META message", bytes({0x28, 9, 0, 0, 0, 0, 0}), 0, nullptr, nullptr},
        {"META_ACK without an upload", bytes({0x28, 7, 0, 0x10, 0, 0, 0}), 0, nullptr, nullptr},
        {"META_ACK for channel 9", bytes({0x28, 7, 9, 0x10, 0, 0, 0}), 0, nullptr, nullptr},
        {"an authentication result while ready", bytes({0x28, 5, 1, 0}) + std::string(24, 0), 0,
         nullptr, nullptr},
        {"an announce cut short", bytes({0x28, 4, 2, 0, 0}) + std::string(22, 0), 0, nullptr,
         nullptr},
        {"an announce of version 0", bytes({0x28, 4, 0, 0, 0}) + std::string(23, 0), 0, nullptr,
         nullptr},
        {"an empty notification", bytes({0x40}), 0, nullptr, nullptr},
    };
    for (const DispatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied for each case, so the count of 1 below cannot come from an earlier
        // one.
        tarntest::LogCapture::clear();
        EXPECT_EQ(message(c.message), c.result);
        if (c.errmsgStart) {
            EXPECT_TRUE(messageIs(c.errmsgStart)) << errmsg;
        }
        if (c.logged) {
            EXPECT_EQ(tarntest::LogCapture::count(c.logged), 1);
        }
        // Even a message that returns an error leaves the link ready and writes nothing: acting on
        // the error is up to the caller.
        EXPECT_EQ(tarnWsLinkState(link), WS_READY);
        EXPECT_EQ(capture.count(), 0u);
    }
}

TEST_F(WsDispatch, NotificationsLongerThanTheBufferReachTheDecoderWhole) {
    std::string lines;
    while (lines.size() < 1900) lines += "yA0abcdefghij\n"; // unmapped device: only counted
    // Each line has 14 characters, so the loop stops at 136 lines or 1904 bytes. The position must
    // advance by all of them and the fifo must be empty again, which shows that the message was
    // passed on in pieces without losing any.
    ASSERT_EQ(message("\x40" + lines), 0);
    EXPECT_EQ(hub->notify.position, (uint32_t)lines.size());
    EXPECT_EQ(tarnFifoLength(&hub->notify.fifo), 0);
}

TEST_F(WsDispatch, ASynchronousReplyEndsWithTheHubsCloseWhichIsAnswered) {
    tarnTcpRequest *req = open("GET /api.json \r\n\r\n");
    ASSERT_EQ(pump(), 0);
    capture.take();
    // 0x08 is data on channel 0 and leaves the request open; 0x10 is the hub's close, which may
    // still carry the last bytes of the reply.
    ASSERT_EQ(message("\x08HTTP/1.1 200 OK\r\n\r\n{\"a\""), 0);
    EXPECT_EQ(req->linkState, REQ_LINK_OPEN);
    ASSERT_EQ(message("\x10:1}"), 0);
    EXPECT_EQ(req->linkState, REQ_LINK_IDLE);
    // A wait of 0 ms only tests the event, so it must have been set while the message was
    // processed.
    EXPECT_EQ(tarnEventWait(req->finishedEvent, 0), 1);
    EXPECT_EQ(replyOf(req), "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}");
    std::vector<Frame> frames = capture.take();
    ASSERT_EQ(frames.size(), 1u);
    // The answer is a bare close on channel 0, written while the hub's close is processed, without
    // another pump.
    EXPECT_EQ(frames[0].payload, "\x10");
    // The hub closed first: closing the request sends nothing more and does not wait.
    closeAndFree(req);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(WsDispatch, RepliesGoToTheOldestRequestStillOpen) {
    tarnTcpRequest *first = open("GET /a \r\n\r\n");
    tarnTcpRequest *second = open("GET /b \r\n\r\n");
    ASSERT_EQ(pump(), 0);
    // This close ends the first request, though it is not freed yet. The data that follows must go
    // to the second one and not be added to "one".
    ASSERT_EQ(message("\x10one"), 0);
    ASSERT_EQ(pump(), 0);
    ASSERT_EQ(message("\x08two"), 0);
    EXPECT_EQ(replyOf(first), "one");
    EXPECT_EQ(replyOf(second), "two");
    closeAndFree(first);
    // The hub closes the second request as well, so that freeing it does not have to wait for a
    // close.
    ASSERT_EQ(message("\x10"), 0);
    closeAndFree(second);
}

TEST_F(WsDispatch, AnAsynchronousReplyRunsTheCallbackAndReleasesTheRequest) {
    CallbackRecord record;
    tarnTcpRequest *req = open("GET /api/module/luminosity?luminosity=5&. \r\n\r\n", &record);
    // The id is copied now because the link releases the request after the callback, and req must
    // not be touched from then on.
    int id = req->asyncId;
    EXPECT_EQ(id, TARN_WS_ASYNC_ID_FIRST);
    ASSERT_EQ(pump(), 0);
    ASSERT_EQ(message("\x08OK\r\n"), 0);
    EXPECT_EQ(record.calls, 0);
    // The last byte of an asynchronous close is the request's id, as a signature. What stands
    // before it still belongs to the reply, so "\r\n" is added to "OK\r\n" and the id is not.
    ASSERT_EQ(message("\x48\r\n" + std::string(1, (char)id)), 0);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, 0);
    EXPECT_EQ(record.reply, "OK\r\n\r\n");
    EXPECT_EQ(link->channels[0].queue, nullptr); // released by the link
}

struct CloseCase {
    const char *name;
    bool async;
    std::string closing; // the whole message, header byte included
    const char *errmsgStart;
};

TEST_F(WsDispatch, CloseMessagesThatDoNotMatchTheRequestEndTheLink) {
    // The signature is the last byte of the message, so "\x48" alone has none. The case that ends
    // in a zero byte gives its length, since the literal would otherwise be cut before it.
    const CloseCase cases[] = {
        {"a wrong signature", true, "\x48OK\x31",
         "WS: Incorrect async-close signature on tcpChan 0 "},
        {"no signature at all", true, "\x48", "WS: Incorrect async-close signature on tcpChan 0 "},
        {"an asynchronous close of a synchronous request", false, std::string("\x48OK\0", 4),
         "WS: Incorrect async-close signature on tcpChan 0 "},
        {"a synchronous close of an asynchronous request", true, "\x10",
         "WS: Synchronous close received instead of async-"},
    };
    for (const CloseCase &c : cases) {
        SCOPED_TRACE(c.name);
        CallbackRecord record;
        tarnTcpRequest *req = open("GET /x \r\n\r\n", c.async ? &record : nullptr);
        ASSERT_EQ(pump(), 0);
        // A mismatch only returns the error. The callback has not run at this point, and the
        // request stays queued until tarnWsEndRequests.
        EXPECT_EQ(message(c.closing), TARN_IO_ERROR);
        EXPECT_TRUE(messageIs(c.errmsgStart)) << errmsg;
        EXPECT_EQ(record.calls, 0);
        // The link failure ends what is left; the request is its caller's (synchronous) or
        // the link's (asynchronous, with its callback).
        tarnWsEndRequests(hub, TARN_IO_ERROR, errmsg);
        if (c.async) {
            EXPECT_EQ(record.calls, 1);
            EXPECT_EQ(record.status, TARN_IO_ERROR);
        } else {
            EXPECT_EQ(req->status, TARN_IO_ERROR);
            // Only a synchronous request may be touched here; an asynchronous one has been
            // released by the link after its callback.
            closeAndFree(req);
        }
        EXPECT_EQ(link->channels[0].queue, nullptr);
        capture.take();
    }
}

TEST_F(WsDispatch, RequestsCutByTheEndOfTheLinkFail) {
    CallbackRecord record;
    tarnTcpRequest *sync = open("GET /s \r\n\r\n");
    // The pointer is not kept, since the link releases an asynchronous request itself.
    open("GET /a \r\n\r\n", &record);
    ASSERT_EQ(pump(), 0);
    ASSERT_EQ(message("\x08partial"), 0);
    tarnWsEndRequests(hub, 0, ""); // the watchdog: the link went silent
    EXPECT_EQ(sync->linkState, REQ_LINK_IDLE);
    // An end without an error code is reported to the requests as TARN_TIMEOUT.
    EXPECT_EQ(sync->status, TARN_TIMEOUT);
    EXPECT_EQ(tarnEventWait(sync->finishedEvent, 0), 1);
    // What arrived before the cut can still be read, although the request failed.
    EXPECT_EQ(replyOf(sync), "partial");
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, TARN_TIMEOUT);
    closeAndFree(sync);
    EXPECT_EQ(link->channels[0].queue, nullptr);

    // The hub closed the link: what was open fails, with the link's message.
    sync = open("GET /s \r\n\r\n");
    // This request was never pumped, yet it has to fail as well. TARN_NO_MORE_DATA is turned into
    // TARN_IO_ERROR, so a request cut off this way cannot be taken for one that reached its normal
    // end.
    tarnWsEndRequests(hub, TARN_NO_MORE_DATA, "WebSocket connection close received");
    EXPECT_EQ(sync->status, TARN_IO_ERROR);
    EXPECT_STREQ(sync->errmsg, "WebSocket connection close received");
    closeAndFree(sync);
}

} // namespace
