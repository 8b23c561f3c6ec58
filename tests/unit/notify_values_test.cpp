/*
 * Checks the pure functions that turn the payload of a notification into bytes, times and text,
 * without a hub or a FIFO. Packed characters and hex pairs are decoded to bytes, a time base
 * report to milliseconds, and a 6-byte value to the text that users of a function see. Tables hold
 * the inputs next to results that can be worked out by hand.
 */
#include "core/tarnapi_notify_values.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// The text is compared as a C string, so the renderer has to end it with a zero within
// TARN_NOTIFY_TEXT_SIZE, also for an empty value.
std::string render(int functionInfo, const std::vector<uint8_t> &value) {
    char text[TARN_NOTIFY_TEXT_SIZE];
    tarnRenderValue(functionInfo, value.data(), (int)value.size(), text);
    return text;
}

std::vector<uint8_t> le32(uint8_t type, uint32_t v) {
    return {type, (uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24), 0};
}

// Copies the bits of the float instead of converting its number: 21.5 becomes 0x41ac0000, stored
// as 08 00 00 ac 41 00.
std::vector<uint8_t> float32(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return le32(8, bits);
}

struct RenderCase {
    const char *name;
    int functionInfo;
    std::vector<uint8_t> value;
    const char *text;
};

// Bits 0x30 of the function information choose the encoding: 0x10 is raw, 0x20 is typed, and 0x00
// and 0x30 are text. In a typed value the first byte decides: 0 is text, 2 and 6 are that many
// bytes in hex, 7 an integer, 8 a float and 9 thousandths. Trailing zeros are dropped, so 1500
// gives "1.5" and 10000 gives "10".
TEST(NotifyValues, RenderedByTheEncodingOfTheFunctionInformation) {
    const RenderCase cases[] = {
        {"raw bytes", 0x13, {0x01, 0xab, 0x00, 0xff, 0x10, 0x7f}, "01ab00ff107f"},
        {"plain text", 0x03, {'1', '2', '3', 0, 0, 0}, "123"},
        {"plain text cut to 6", 0x00, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, "abcdef"},
        {"encoding bits 0x30 are text", 0x30, {'o', 'n', 0, 0, 0, 0}, "on"},
        {"typed text", 0x20, {0, 'O', 'K', 0, 0, 0}, "OK"},
        {"typed 2 bytes hex", 0x21, {2, 0xde, 0xad, 0xbe, 0, 0}, "dead"},
        {"typed 6 bytes reads past the 6-byte value as zeros",
         0x21,
         {6, 1, 2, 3, 4, 5},
         "010203040500"},
        {"typed int32", 0x20, le32(7, (uint32_t)-3), "-3"},
        {"typed int32 max", 0x20, le32(7, 0x7fffffff), "2147483647"},
        {"typed float", 0x20, float32(21.5f), "21.5"},
        {"typed float integral", 0x20, float32(-4.0f), "-4"},
        {"typed float zero", 0x20, float32(0.0f), "0"},
        {"typed float huge is cut to 15", 0x20, float32(1152921504606846976.0f), "115292150460684"},
        {"typed milli", 0x20, le32(9, 1500), "1.5"},
        {"typed milli negative", 0x20, le32(9, (uint32_t)-250), "-0.25"},
        {"typed milli whole", 0x20, le32(9, 10000), "10"},
        {"typed unknown type", 0x20, {10, 1, 2, 3, 4, 5}, "?"},
        {"empty value", 0x00, {}, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(render(c.functionInfo, c.value), c.text) << c.name;
}

struct PackedCase {
    const char *payload;
    int encoding;
    std::vector<uint8_t> value;
};

// In the short payload "!" gives the bits 000001 and 0x9f gives 1111111. Put together from the top
// they read 00000111 11111000, which is 07 f8.
TEST(NotifyValues, PackedValuesCarrySixBitsThenSevenPerCharacter) {
    // 32 + bits: "`" (96) is 64 = the raw flag with six zero bits, "!" is 1.
    const PackedCase cases[] = {
        {"`", TARN_ENCODING_RAW, {0, 0, 0, 0, 0, 0}},
        // The raw flag and 0x3F, then six times 0x7F: all 48 bits set.
        {"\x9f\x9f\x9f\x9f\x9f\x9f\x9f", TARN_ENCODING_RAW, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"\x5f\x9f\x9f\x9f\x9f\x9f\x9f", TARN_ENCODING_TYPED, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        // A short payload fills the top bits; the bytes it does not reach stay 0.
        {"!\x9f", TARN_ENCODING_TYPED, {0x07, 0xf8, 0, 0, 0, 0}},
        // Characters after the seventh are not part of the value.
        {"`!!!!!!!!!", TARN_ENCODING_RAW, {0x00, 0x08, 0x10, 0x20, 0x40, 0x81}},
    };
    for (const auto &c : cases) {
        uint8_t value[6];
        std::string payload = c.payload;
        // The result is the encoding chosen by the raw flag, and the bytes come back through the
        // array.
        EXPECT_EQ(tarnDecodePackedValue(payload.data(), (int)payload.size(), value), c.encoding)
            << payload;
        EXPECT_EQ(std::vector<uint8_t>(value, value + 6), c.value) << payload;
    }
}

TEST(NotifyValues, PackedCharactersOutsideTheirRangeRefuseTheLine) {
    uint8_t value[6];
    // An empty payload has no flag to read. 0x1f lies just below the lowest character, 32, and
    // 0xa0 just above the highest, 32 + 127 = 159. A line feed is below the range as well.
    const std::vector<std::string> payloads = {"", "\x1f", "`\xa0", "`\x0a"};
    for (const std::string &payload : payloads)
        EXPECT_EQ(tarnDecodePackedValue(payload.data(), (int)payload.size(), value), -1);
}

// A lone last digit is dropped, and max counts bytes, not digits: "010203" with 2 stops after 02.
// Stopping early is no error, and the bytes decoded so far are kept.
TEST(NotifyValues, HexPairsStopAtTheFirstPairThatIsNotOne) {
    struct {
        const char *payload;
        int max;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"00fFA1", 17, {0x00, 0xff, 0xa1}},
        {"0102g3", 17, {0x01, 0x02}},
        {"010", 17, {0x01}},
        {"010203", 2, {0x01, 0x02}},
        {"", 17, {}},
    };
    for (const auto &c : cases) {
        uint8_t out[20];
        // Only the first n bytes are compared, since the rest of the array is never set.
        int n = tarnDecodeHexPairs(c.payload, (int)strlen(c.payload), out, c.max);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.payload;
    }
}

// The seconds are stored low byte first: 01 01 00 00 is 257. The case with 2^24 seconds gives
// 16777216000 ms, more than 32 bits can hold. The kind byte has no part in the result.
TEST(NotifyValues, TimeBaseSecondsMillisecondsAndDuration) {
    struct {
        const char *name;
        std::vector<uint8_t> report; // kind byte first
        int64_t referenceMs, durationMs;
    } cases[] = {
        // 100 s, byte 5 = 25 -> 100 ms; fewer than 7 bytes: no duration.
        {"short", {0, 100, 0, 0, 0, 25}, 100100, 0},
        // byte 6 = 0xC2: +3 ms, duration (2 << 8) + byte 7 (0x10) ms.
        {"with duration in ms", {0, 1, 1, 0, 0, 0, 0xC2, 0x10}, 257003, 528},
        // bit 4 of byte 6: the duration is in seconds.
        {"with duration in s", {2, 0, 0, 0, 1, 0, 0x10, 5}, 16777216000LL, 5000},
        {"nothing decoded", {0}, 0, 0},
    };
    for (const auto &c : cases) {
        tarnTimeBase base = tarnDecodeTimeBase(c.report.data(), (int)c.report.size());
        EXPECT_EQ(base.referenceMs, c.referenceMs) << c.name;
        EXPECT_EQ(base.durationMs, c.durationMs) << c.name;
    }
}

} // namespace
