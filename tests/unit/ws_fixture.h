// A WebSocket hub record without a connection: the link's frame writes are captured and
// decoded (RFC 6455 client frames, masked), and messages from the hub are fed to the link as
// the link thread would feed them.
#pragma once

#include "tests/unit/tarnapi_fixture.h"

#include "core/tarnhub.h"
#include "transport/tarntcp.h"
#include "transport/tarnws.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace wstest {

// Builds a message from numbers. Zero bytes are kept, whereas a string made from a plain literal
// would end at the first one.
inline std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += (char)b;
    return s;
}

// A frame the link wrote, unmasked.
struct Frame {
    // The first byte as sent, with the FIN bit and the opcode: 0x82 is a final binary frame.
    uint8_t first = 0;
    bool masked = false;
    uint8_t key[4] = {};
    std::string payload;
};

// Decodes written bytes as the hub would. Frames are written whole, one per write call.
class FrameCapture {
  public:
    // Static so that it can serve as the link's write function, with the capture passed as
    // context. It reports the full length as written. With failWrites set it returns an error and
    // records nothing.
    static int write(void *context, const uint8_t *data, int length, char *errmsg) {
        FrameCapture *self = (FrameCapture *)context;
        std::lock_guard<std::mutex> guard(self->mutex_);
        if (self->failWrites)
            return tarnFormatError(TARN_IO_ERROR, errmsg, "write refused", "test", 1);
        self->raw_.append((const char *)data, (size_t)length);
        self->parse();
        return length;
    }
    // Hands over the decoded frames and leaves the list empty, so each call returns only what came
    // since the last one.
    std::vector<Frame> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Frame> out;
        out.swap(frames_);
        return out;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_.size();
    }
    // Bytes that do not form a complete short frame; empty when all that was written could be
    // decoded.
    std::string leftover() {
        std::lock_guard<std::mutex> guard(mutex_);
        return raw_;
    }
    bool failWrites = false;

  private:
    // Cuts complete frames off the front of raw_; the caller holds mutex_. A masked frame has 2 +
    // 4 bytes of header, so 5 bytes of payload need 11 in all. Length values 126 and 127 announce
    // an extended length, which is not decoded: such a frame stays in raw_.
    void parse() {
        for (;;) {
            if (raw_.size() < 2) return;
            const uint8_t *p = (const uint8_t *)raw_.data();
            size_t length = p[1] & 0x7F;
            bool masked = (p[1] & 0x80) != 0;
            size_t header = masked ? 6 : 2;
            if (length > 125 || raw_.size() < header + length) return;
            Frame f;
            f.first = p[0];
            f.masked = masked;
            if (masked) memcpy(f.key, p + 2, 4);
            f.payload = raw_.substr(header, length);
            // Unmasks by XOR with the four key bytes in turn, as RFC 6455 defines it.
            for (size_t i = 0; masked && i < length; i++) f.payload[i] ^= (char)f.key[i % 4];
            frames_.push_back(f);
            raw_.erase(0, header + length);
        }
    }
    std::mutex mutex_;
    std::string raw_;
    std::vector<Frame> frames_;
};

// What the callback of an asynchronous request received. status starts at 1, so a 0 shows that a
// callback really reported success.
struct CallbackRecord {
    std::string reply;
    tarnErrorCode status = 1;
    std::string message;
    std::atomic<int> calls{0}; // read by another thread than the link's
};

inline void recordCallback(void *context, const uint8_t *data, int length, tarnErrorCode status,
                           const char *errmsg) {
    CallbackRecord *r = (CallbackRecord *)context;
    r->reply.assign((const char *)data, (size_t)(length > 0 ? length : 0));
    r->status = status;
    r->message = errmsg ? errmsg : "";
    // Counted last: a thread that sees the new count through the atomic also sees the reply,
    // status and message stored before it.
    r->calls++;
}

// Gives each test a hub and link whose writes end in capture. No link thread is started here: the
// test calls message() and pump() itself and so decides the order of events.
class LinkTest : public tarntest::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        createHub("ws://127.0.0.1:9");
    }
    void TearDown() override {
        // The hub is destroyed here, before the fixture's members, because its link holds a
        // pointer to capture.
        if (hub) tarnHubDestroy(hub);
        hub = nullptr;
        CoreTest::TearDown();
    }

    void createHub(const std::string &url) {
        // A test may call this again for another URL. The old hub goes first, and with it the old
        // link, so pointers to either must not be kept across the call.
        if (hub) tarnHubDestroy(hub);
        char why[TARN_ERRMSG_SIZE] = "";
        ASSERT_EQ(tarnHubCreate(url.c_str(), &hub, why), 0) << why;
        ASSERT_NE(hub->ws, nullptr);
        link = hub->ws;
        link->write = FrameCapture::write;
        link->writeContext = &capture;
        ASSERT_EQ(tarnWakeUpSocketStart(&hub->wakeUp, why), 0) << why;
        tarnUrlRecord rec;
        ASSERT_EQ(tarnUrlGet(hub->url, &rec), 0);
        // The link takes its credentials from here, so they must be set before an announce is
        // processed. A URL without a user gives a link without credentials.
        link->userRef = rec.user;
        link->passRef = rec.password;
    }

    // The link as it stands after an accepted authentication.
    void ready(int version = 2) {
        link->remoteVersion = (uint8_t)version;
        link->windowSize = TARN_WS_WINDOW_DEFAULT;
        link->rttMs = TARN_WS_RTT_DEFAULT;
        tarnWsSetLinkState(link, WS_READY);
        tarnHubSetLinkState(hub, TARN_HUB_LINK_CONNECTED);
    }

    tarnErrorCode message(const std::string &m) {
        // Cleared first so that a later check of errmsg sees only what this message caused.
        errmsg[0] = 0;
        return tarnWsProcessMessage(hub, (const uint8_t *)m.data(), (int)m.size(), errmsg);
    }

    // With a record the request is asynchronous and the record must live until the callback has
    // run. Without one it is synchronous, and the test has to close and free it. Opening does not
    // send anything by itself; that takes a pump().
    tarnTcpRequest *open(const std::string &request, CallbackRecord *record = nullptr) {
        tarnTcpRequest *req = tarnReqNew(hub);
        EXPECT_NE(req, nullptr);
        char why[TARN_ERRMSG_SIZE] = "";
        tarnErrorCode rc = tarnReqOpen(req, 0, request.data(), (int)request.size(), 20000,
                                       record ? recordCallback : nullptr, record, why);
        EXPECT_EQ(rc, 0) << why;
        return req;
    }

    tarnErrorCode pump() {
        // Clears the earliest time for the next send, so the pump does not hold back and the test
        // needs no waiting.
        link->nextSendTime = 0;
        errmsg[0] = 0;
        return tarnWsSendPump(hub, errmsg);
    }

    // Copies the unread part, from replyPos to replyLen, under the request's lock. Nothing is
    // consumed, so it can be called again with the same result.
    std::string replyOf(tarnTcpRequest *req) {
        tarnLockEnter(req->lock);
        std::string r((const char *)req->replyBuf + req->replyPos,
                      (size_t)(req->replyLen - req->replyPos));
        tarnLockLeave(req->lock);
        return r;
    }

    void closeAndFree(tarnTcpRequest *req) {
        tarnReqClose(req);
        tarnReqFree(req);
    }

    tarnHubRecord *hub = nullptr;
    tarnWsLink *link = nullptr;
    FrameCapture capture;
    char errmsg[TARN_ERRMSG_SIZE] = "";
};

} // namespace wstest
