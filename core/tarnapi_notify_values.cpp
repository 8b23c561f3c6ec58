/*
 * Renders notification values as text and unpacks the payloads of short lines into bytes or times.
 * The encoding the packed decoder returns uses the same bits the renderer switches on, so its
 * result and its 6 bytes can go straight there. Nothing is kept between calls, and short values,
 * packed payloads and timed reports are filled up with zeros.
 */
#include "core/tarnapi_notify_values.h"

#include <stdio.h>
#include <string.h>

#define TEXT_MAX (TARN_NOTIFY_TEXT_SIZE - 1)

static const char HEX[] = "0123456789abcdef";

static void hexBytes(const uint8_t *bytes, int count, char *text) {
    for (int i = 0; i < count; i++) {
        text[2 * i] = HEX[bytes[i] >> 4];
        text[2 * i + 1] = HEX[bytes[i] & 15];
    }
    text[2 * count] = 0;
}

static void textBytes(const uint8_t *bytes, int max, char *text) {
    int n = 0;
    while (n < max && bytes[n]) {
        text[n] = (char)bytes[n];
        n++;
    }
    text[n] = 0;
}

// Assembled unsigned so that a high byte of 128 or more is not shifted into a sign bit; FF FF FF
// FF gives -1.
static int32_t littleEndian32(const uint8_t *b) {
    return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                     (uint32_t)b[3] << 24);
}

// printf's fixed notation with the zeros after the point, and then the point, removed.
static void decimal(double v, const char *format, char *text) {
    char wide[400];
    snprintf(wide, sizeof wide, format, v);
    // Infinities and NaNs have no point and pass unchanged; "2.500" becomes "2.5" and "2.000"
    // becomes "2".
    if (strchr(wide, '.')) {
        size_t n = strlen(wide);
        while (n > 0 && wide[n - 1] == '0') wide[--n] = 0;
        if (n > 0 && wide[n - 1] == '.') wide[--n] = 0;
    }
    // Takes 15 bytes whatever the length: a shorter text brings its own terminator, a longer one
    // is cut.
    memcpy(text, wide, TEXT_MAX);
    text[TEXT_MAX] = 0;
}

void tarnRenderValue(int functionInfo, const uint8_t *value, int length,
                     char text[TARN_NOTIFY_TEXT_SIZE]) {
    uint8_t v[TARN_NOTIFY_VALUE_MAX + 1] = {};
    if (length > TARN_NOTIFY_VALUE_MAX) length = TARN_NOTIFY_VALUE_MAX;
    if (value && length > 0) memcpy(v, value, (size_t)length);

    switch (functionInfo & TARN_ENCODING_MASK) {
    case TARN_ENCODING_RAW:
        hexBytes(v, 6, text);
        return;
    case TARN_ENCODING_TYPED:
        break;
    default:
        textBytes(v, 6, text);
        return;
    }
    int type = v[0];
    const uint8_t *data = v + 1;
    if (type == 0) {
        textBytes(data, 6, text);
    } else if (type <= 6) {
        // The type is also the byte count: type 2 with AB CD gives "abcd".
        hexBytes(data, type, text);
    } else if (type == 7) {
        snprintf(text, TARN_NOTIFY_TEXT_SIZE, "%d", (int)littleEndian32(data));
    } else if (type == 8) {
        float f;
        uint32_t bits = (uint32_t)littleEndian32(data);
        memcpy(&f, &bits, sizeof f);
        decimal((double)f, "%.6f", text);
    } else if (type == 9) {
        decimal(littleEndian32(data) / 1000.0, "%.3f", text);
    } else {
        strcpy(text, "?");
    }
}

// Seven characters carry 7 bits each: the first one's top bit picks the encoding, the other 48
// bits fill the value, high byte first. Missing characters add zero bits, so "!" (33 - 32 = 1)
// ends as 1 << 42, typed, bytes 04 00 00 00 00 00.
int tarnDecodePackedValue(const char *payload, int length, uint8_t value[6]) {
    memset(value, 0, 6);
    if (length <= 0) return -1;
    uint64_t acc = 0;
    int encoding = 0;
    for (int i = 0; i < 7; i++) {
        unsigned bits = 0;
        if (i < length) {
            unsigned c = (unsigned char)payload[i];
            if (c < 32 || c > 159) return -1;
            bits = c - 32;
        }
        if (i == 0) {
            encoding = (bits & 0x40) ? TARN_ENCODING_RAW : TARN_ENCODING_TYPED;
            acc = bits & 0x3F;
        } else {
            acc = acc << 7 | bits;
        }
    }
    for (int i = 0; i < 6; i++) value[i] = (uint8_t)(acc >> (8 * (5 - i)));
    return encoding;
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int tarnDecodeHexPairs(const char *payload, int length, uint8_t *out, int max) {
    int n = 0;
    // An odd last digit is ignored.
    for (int i = 0; i + 1 < length && n < max; i += 2) {
        int hi = hexDigit(payload[i]), lo = hexDigit(payload[i + 1]);
        if (hi < 0 || lo < 0) break;
        out[n++] = (uint8_t)(hi << 4 | lo);
    }
    return n;
}

tarnTimeBase tarnDecodeTimeBase(const uint8_t *report, int count) {
    uint8_t r[TARN_TIMED_REPORT_MAX] = {};
    if (count > TARN_TIMED_REPORT_MAX) count = TARN_TIMED_REPORT_MAX;
    if (count > 0) memcpy(r, report, (size_t)count);
    int decoded = count - 1;
    int64_t seconds = (int64_t)((uint32_t)r[1] | (uint32_t)r[2] << 8 | (uint32_t)r[3] << 16 |
                                (uint32_t)r[4] << 24);
    int64_t ms = r[5] * 4;
    tarnTimeBase base = {0, 0};
    // With r[5] = 125, r[6] = 0x51 and r[7] = 0x2C, ms is 500 + 1 and the duration 0x12C = 300,
    // which bit 0x10 scales to 300000.
    if (decoded >= 7) {
        ms += r[6] >> 6;
        base.durationMs = ((r[6] & 0x0F) << 8) + r[7];
        if (r[6] & 0x10) base.durationMs *= 1000;
    }
    base.referenceMs = seconds * 1000 + ms;
    return base;
}
