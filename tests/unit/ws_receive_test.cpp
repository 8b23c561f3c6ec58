// The link's receive side: what the bytes in the receive buffer turn into, from the upgrade
// reply to frames, fragments and control frames.
#include "tests/unit/ws_fixture.h"

#include <string>
#include <vector>

namespace {

using wstest::Frame;

// A frame as a hub (server) sends it: unmasked, or masked with the given key.
std::string hubFrame(int first, const std::string &payload, const char *key = nullptr) {
    std::string f;
    f += (char)first;
    // The length shares its byte with the mask bit, so a payload here may have at most 125 bytes.
    f += (char)((key ? 0x80 : 0) | payload.size());
    if (!key) return f + payload;
    f.append(key, 4);
    for (size_t i = 0; i < payload.size(); i++) f += (char)(payload[i] ^ key[i % 4]);
    return f;
}

// A notification line the decoder consumes without a device to update: it only moves the
// stream position by its length, which shows that the line arrived whole.
const std::string kLine = "yA0abc\n";

// Each test starts with the upgrade done and no message begun. The tests of the upgrade reply set
// the state back themselves.
class WsReceive : public wstest::LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        tarnWsSetLinkState(link, WS_UPGRADED);
        tarnWsMessageReset(&msg);
    }

    // Adds bytes to the buffer and lets the link process what is there. The error text and the
    // permanent flag are cleared first, so they describe this call alone, while msg and the buffer
    // carry over. That is how a message or a frame can be spread over several calls.
    tarnErrorCode feed(const std::string &bytes) {
        EXPECT_EQ(tarnFifoPush(&link->rxFifo, bytes.data(), (int)bytes.size()), (int)bytes.size());
        errmsg[0] = 0;
        permanent = 0;
        return tarnWsProcessReceived(hub, &msg, &permanent, errmsg);
    }
    uint32_t position() { return hub->notify.position; }
    bool startsWith(const char *text) { return std::string(errmsg).rfind(text, 0) == 0; }

    tarnWsMessage msg;
    int permanent = 0;
};

struct FragmentCase {
    const char *name;
    std::vector<std::string> frames;
    uint32_t positionMoved;
    const char *logged;
};

// Only the first fragment has the header byte 0x40; the later ones are pure data, whether they
// repeat the binary opcode (0x02) or use the continuation opcode (0x00). The top bit of the first
// byte ends the message. The ping case moves the position by 6, not 7, because its pieces are
// "yA0" and "ab\n" and the ping's own payload must not get in between.
TEST_F(WsReceive, MessagesAreReassembledFromTheirFrames) {
    const FragmentCase cases[] = {
        {"one final frame", {hubFrame(0x82, "\x40" + kLine)}, 7, nullptr},
        {"hub-style fragments",
         {hubFrame(0x02, "\x40yA0"), hubFrame(0x02, "ab"), hubFrame(0x82, "c\n")},
         7,
         nullptr},
        {"RFC 6455 continuation frames",
         {hubFrame(0x02, "\x40yA0"), hubFrame(0x00, "ab"), hubFrame(0x80, "c\n")},
         7,
         nullptr},
        {"a later fragment that starts like a META header",
         {hubFrame(0x02, "\x40yA0"), hubFrame(0x02, ",b"), hubFrame(0x80, "c\n")},
         7,
         nullptr},
        {"a ping between fragments",
         {hubFrame(0x02, "\x40yA0"), hubFrame(0x89, "hi"), hubFrame(0x80, "ab\n")},
         6,
         nullptr},
        {"a masked frame", {hubFrame(0x82, "\x40" + kLine, "\x12\x34\x56\x78")}, 7, nullptr},
        {"a continuation without a message",
         {hubFrame(0x80, "\x40" + kLine)},
         0,
         "unhandled packet:808"},
        {"a text frame", {hubFrame(0x81, "\x40" + kLine)}, 0, "unhandled packet:818"},
        {"reserved bits set", {hubFrame(0xC2, "\x40" + kLine)}, 0, "unhandled packet:c28"},
        // Taken alone, the tail would be a TCP frame for channel 1 and end the link.
        {"a fragmented META message is dropped whole",
         {hubFrame(0x02, "\x28\x06\x00"), hubFrame(0x80, "\x09xx")},
         0,
         "Warning:fragmented META"},
    };
    for (const FragmentCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied for each case, so the count of 1 below cannot come from an earlier
        // one.
        tarntest::LogCapture::clear();
        uint32_t before = position();
        // Frames the link does not handle are logged and dropped, but they are no error: the call
        // still returns 0.
        for (const std::string &f : c.frames) ASSERT_EQ(feed(f), 0) << errmsg;
        // The position runs on from case to case, so only the difference can be compared.
        EXPECT_EQ(position() - before, c.positionMoved);
        // Dropped frames must leave the buffer too, or the next frame would be read from the wrong
        // place.
        EXPECT_EQ(tarnFifoLength(&link->rxFifo), 0);
        if (c.logged) {
            EXPECT_EQ(tarntest::LogCapture::count(c.logged), 1);
        }
        capture.take();
    }
}

// The masked frame takes 2 + 4 + 8 = 14 bytes and the plain one 2 + 8 = 10. Fed one at a time, the
// position stays 0 through byte 13, is 7 from byte 14 to byte 23, and becomes 14 with byte 24.
TEST_F(WsReceive, FramesCutAnywhereWaitForTheirLastByte) {
    const std::string bytes =
        hubFrame(0x82, "\x40" + kLine, "\x01\x02\x03\x04") + hubFrame(0x82, "\x40" + kLine);
    for (size_t i = 0; i < bytes.size(); i++) {
        ASSERT_EQ(feed(bytes.substr(i, 1)), 0) << i;
        uint32_t expected = i + 1 < 14 ? 0 : (i + 1 < bytes.size() ? 7 : 14);
        ASSERT_EQ(position(), expected) << i;
    }
}

// The answer is a pong (0x8A) and is masked, as RFC 6455 demands of frames from a client.
TEST_F(WsReceive, APingIsAnsweredWithItsPayload) {
    ASSERT_EQ(feed(hubFrame(0x89, "are you there")), 0);
    std::vector<Frame> frames = capture.take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 0x8A);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].payload, "are you there");
}

// The hub's two status bytes are not echoed: 03 E9 comes in and 03 E8 goes out. The answer is
// written before the link counts as closed, and the end is not marked permanent.
TEST_F(WsReceive, ACloseFrameIsAnsweredWithStatus1000AndEndsTheLink) {
    EXPECT_EQ(feed(hubFrame(0x88, "\x03\xE9")), TARN_NO_MORE_DATA);
    EXPECT_TRUE(startsWith("WebSocket connection close received (tarntcp:")) << errmsg;
    EXPECT_EQ(tarnWsLinkState(link), WS_CLOSED);
    EXPECT_EQ(permanent, 0);
    std::vector<Frame> frames = capture.take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 0x88);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].payload, "\x03\xE8");
}

TEST_F(WsReceive, OversizedFramesAndMessagesEndTheLink) {
    // Four bytes are enough for the refusal; the link does not wait for the announced payload.
    EXPECT_EQ(feed(std::string("\x82\x7E\x00\x80", 4)), TARN_IO_ERROR);
    EXPECT_TRUE(startsWith("Unsupported long WebSocket frame (tarntcp:")) << errmsg;
    EXPECT_EQ(permanent, 0);

    // The refused frame and any message begun are cleared away, so the second check starts from
    // nothing.
    tarnFifoClear(&link->rxFifo);
    tarnWsMessageReset(&msg);
    const std::string piece(125, 'x');
    tarnErrorCode rc = 0;
    // Each frame is valid and none is final, so only the total can be at fault. The error must
    // come by the 17th frame, at 17 * 125 = 2125 bytes, and the loop stops at the first one.
    for (int i = 0; i < 17 && rc == 0; i++)
        rc = feed(hubFrame(0x02, i ? piece : "\x40" + piece.substr(1)));
    EXPECT_EQ(rc, TARN_IO_ERROR);
    EXPECT_TRUE(startsWith("WebSocket message too long")) << errmsg;
}

struct UpgradeCase {
    const char *name;
    std::vector<std::string> pieces;
    tarnErrorCode result;
    int permanent;
    const char *message;
};

// Until the blank line is there, a reply that is merely incomplete returns 0, even when the cut
// falls inside the blank line itself. The header name is matched in any case and the reason phrase
// may vary. The last case brings 2048 bytes without a blank line and is refused rather than waited
// for. Every refusal here is permanent.
TEST_F(WsReceive, TheUpgradeReplyIsCheckedOnceItsBlankLineHasArrived) {
    // The sample handshake of RFC 6455.
    const std::string accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
    const std::string upgrade = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n";
    const UpgradeCase cases[] = {
        {"accepted", {upgrade + accept + "\r\n"}, 0, 0, nullptr},
        {"accepted in pieces",
         {"HTTP/1.1 10", "1 Switching\r\nsec-websocket-accept: s3pPLMBiTxaQ9k",
          "YGzzhZRbK+xOo=\r\n\r", "\n"},
         0,
         0,
         nullptr},
        {"not an upgrade",
         {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
         TARN_NOT_SUPPORTED,
         1,
         "hub does not support WebSocket"},
        {"wrong accept value",
         {upgrade + "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOx=\r\n\r\n"},
         TARN_IO_ERROR,
         1,
         "hub does not use same WebSocket protocol"},
        {"no accept header", {upgrade + "\r\n"}, TARN_IO_ERROR, 1, "Invalid WebSocket header"},
        {"not HTTP/1.1",
         {"HTTP/1.0 101 Switching\r\n" + accept + "\r\n"},
         TARN_IO_ERROR,
         1,
         "Bad reply header"},
        {"a header that never ends",
         {upgrade + std::string(2048 - upgrade.size(), 'h')},
         TARN_IO_ERROR,
         1,
         "Bad reply header"},
    };
    for (const UpgradeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused reply may leave bytes behind, which would otherwise come before the next
        // case's reply.
        tarnFifoClear(&link->rxFifo);
        tarnWsSetLinkState(link, WS_UPGRADING);
        strcpy(link->key, "dGhlIHNhbXBsZSBub25jZQ==");
        link->keyLen = 24;
        // The attempt is dated now, so that the handshake time-out cannot decide a case.
        link->lastAttemptTime = tarnapiTickCount();
        tarnErrorCode rc = 0;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            rc = feed(c.pieces[i]);
            if (i + 1 < c.pieces.size()) {
                ASSERT_EQ(rc, 0) << i;
            }
        }
        EXPECT_EQ(rc, c.result) << errmsg;
        EXPECT_EQ(permanent, c.permanent);
        if (c.message) {
            EXPECT_TRUE(startsWith(c.message)) << errmsg;
        }
        // A refusal leaves the state as it was; only an accepted reply moves the link on.
        EXPECT_EQ(tarnWsLinkState(link), c.result == 0 ? WS_UPGRADED : WS_UPGRADING);
    }
}

// The reply and a frame arrive in one piece. The check of the reply must take nothing beyond the
// blank line, and the frame must be handled in the same call, since no further bytes come to
// trigger it.
TEST_F(WsReceive, FramesThatFollowTheUpgradeReplyAreProcessed) {
    tarnWsSetLinkState(link, WS_UPGRADING);
    strcpy(link->key, "dGhlIHNhbXBsZSBub25jZQ==");
    link->keyLen = 24;
    link->lastAttemptTime = tarnapiTickCount();
    ASSERT_EQ(feed("HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n" +
                   hubFrame(0x82, "\x40" + kLine)),
              0)
        << errmsg;
    EXPECT_EQ(position(), 7u);
}

// The attempt is dated one millisecond past the limit. Unlike a refused reply, a late one is not
// permanent.
TEST_F(WsReceive, AnUpgradeReplyThatDoesNotComeInTimeIsATimeout) {
    tarnWsSetLinkState(link, WS_UPGRADING);
    link->lastAttemptTime = tarnapiTickCount() - TARN_WS_HANDSHAKE_MS - 1;
    EXPECT_EQ(feed("HTTP/1.1 101"), TARN_TIMEOUT);
    EXPECT_EQ(permanent, 0);
    EXPECT_TRUE(startsWith("Timeout (tarntcp:")) << errmsg;
}

} // namespace
