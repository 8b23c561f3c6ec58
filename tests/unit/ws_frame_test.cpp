/*
 * Checks the reading and the building of single WebSocket frames, without a link or a hub. The
 * parser gets frames that are whole, cut short or in a long length form, and must tell these three
 * apart. The builder's frames are unmasked here by hand with the key they carry, so its tests do
 * not depend on the parser.
 */
#include "transport/tarnws.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct HeaderCase {
    const char *name;
    std::string bytes;
    int result;
    int headerLength;
    int payloadLength;
};

// The head is written out byte by byte, so a case can announce a length that differs from the
// payload it really brings.
std::string frame(std::initializer_list<int> head, size_t payload) {
    std::string s;
    for (int b : head) s += (char)b;
    return s + std::string(payload, 'x');
}

// A result of 1 needs the whole payload in the buffer, not just the header, and 0 asks for more
// bytes. Lengths 126 and 127 announce a longer length field and are refused from the second byte
// on: 0xFE is the mask bit plus 126.
TEST(WsFrameHeader, TellsCompleteTruncatedAndOversizedFrames) {
    const HeaderCase cases[] = {
        {"nothing yet", "", 0, 0, 0},
        {"first byte only", frame({0x82}, 0), 0, 0, 0},
        {"empty payload", frame({0x82, 0x00}, 0), 1, 2, 0},
        {"unmasked, whole", frame({0x82, 0x05}, 5), 1, 2, 5},
        {"unmasked, payload cut", frame({0x82, 0x05}, 4), 0, 0, 0},
        {"masked, key cut", frame({0x82, 0x85, 1, 2, 3}, 0), 0, 0, 0},
        {"masked, whole", frame({0x82, 0x85, 1, 2, 3, 4}, 5), 1, 6, 5},
        {"longest frame", frame({0x82, 0x7D}, 125), 1, 2, 125},
        {"16-bit length form", frame({0x82, 0x7E, 0x00, 0x7E}, 126), TARN_IO_ERROR, 0, 0},
        {"64-bit length form", frame({0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}, 10), TARN_IO_ERROR, 0,
         0},
        {"long form, cut", frame({0x82, 0xFE}, 0), TARN_IO_ERROR, 0, 0},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        tarnWsFrameHeader h = {};
        char errmsg[TARN_ERRMSG_SIZE] = "";
        int rc = tarnWsParseFrameHeader((const uint8_t *)c.bytes.data(), (int)c.bytes.size(), &h,
                                        errmsg);
        EXPECT_EQ(rc, c.result);
        if (rc == 1) {
            EXPECT_EQ(h.headerLength, c.headerLength);
            EXPECT_EQ(h.payloadLength, c.payloadLength);
            EXPECT_EQ(h.first, 0x82);
        }
        if (rc < 0) {
            EXPECT_EQ(std::string(errmsg).rfind("Unsupported long WebSocket frame (tarntcp:", 0),
                      0u)
                << errmsg;
        }
    }
}

TEST(WsFrameHeader, KeepsTheMaskingKey) {
    const std::string bytes = frame({0x81, 0x82, 0xA1, 0xB2, 0xC3, 0xD4}, 2);
    // Left unset on purpose of the check: the parser has to fill in the mask flag and the key
    // itself.
    tarnWsFrameHeader h;
    ASSERT_EQ(tarnWsParseFrameHeader((const uint8_t *)bytes.data(), (int)bytes.size(), &h, nullptr),
              1);
    EXPECT_TRUE(h.masked);
    EXPECT_EQ(std::string((const char *)h.mask, 4), "\xA1\xB2\xC3\xD4");
}

TEST(WsFrameBuild, EveryFrameHasAFreshKeyAndUnmasksToThePayload) {
    const std::string payload = "\x08GET /api.json \r\n\r\n";
    std::set<std::string> keys;
    for (int i = 0; i < 64; i++) {
        uint8_t out[TARN_WS_FRAME_MAX];
        int n = tarnWsBuildFrame(0x82, (const uint8_t *)payload.data(), (int)payload.size(), out,
                                 nullptr);
        ASSERT_EQ(n, 6 + (int)payload.size());
        EXPECT_EQ(out[0], 0x82);
        EXPECT_EQ(out[1], 0x80 | payload.size());
        keys.insert(std::string((const char *)out + 2, 4));
        std::string body((const char *)out + 6, payload.size());
        // XOR with the same key byte undoes the masking; the key repeats every 4 bytes, counted
        // from the start of the payload.
        for (size_t j = 0; j < body.size(); j++) body[j] ^= (char)out[2 + j % 4];
        EXPECT_EQ(body, payload);
    }
    // Among 64 random 32-bit keys a repeat has a chance of about one in two million.
    EXPECT_EQ(keys.size(), 64u);
}

TEST(WsFrameBuild, RefusesWhatA7BitLengthCannotCarry) {
    uint8_t payload[126] = {};
    uint8_t out[TARN_WS_FRAME_MAX];
    // 125 payload bytes plus 2 header bytes and 4 key bytes make 131.
    EXPECT_EQ(tarnWsBuildFrame(0x82, payload, 125, out, nullptr), 131);
    EXPECT_EQ(out[1], 0x80 | 125);
    EXPECT_EQ(tarnWsBuildFrame(0x82, payload, 126, out, nullptr), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(tarnWsBuildFrame(0x88, nullptr, 0, out, nullptr), 6);
}

// The high 16 bits come first, each half with its low byte in front: 0x1122 gives 22 11, then
// 0x3344 gives 44 33.
TEST(WsFrameBuild, KeyBytesComeFromTheRandomNumberInTheHubsOrder) {
    uint8_t key[4];
    tarnWsMaskKey(0x11223344u, key);
    EXPECT_EQ(std::string((const char *)key, 4), "\x22\x11\x44\x33");
}

} // namespace
