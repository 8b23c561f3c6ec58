// The value encodings of notifications and the payload codes of short lines: pure functions,
// shared by the stream decoder and the USB path.
#pragma once

#include <stdint.h>

// Bits 4-6 of the function information byte: how a function's 6-byte value is encoded.
#define TARN_ENCODING_MASK 0x70
#define TARN_ENCODING_RAW 0x10   // 6 raw bytes
#define TARN_ENCODING_TYPED 0x20 // byte 0 = type, then data

// Value bytes a notification carries at most, and the size of a rendered value text.
#define TARN_NOTIFY_VALUE_MAX 16
#define TARN_NOTIFY_TEXT_SIZE 16 // 15 characters and a terminator

// A timed report: the kind byte, then up to 17 decoded bytes.
#define TARN_TIMED_REPORT_MAX 18

// Renders length value bytes (at most 16 read; missing ones count as zero) for the value
// callback, as the encoding bits of functionInfo say.
void tarnRenderValue(int functionInfo, const uint8_t *value, int length,
                     char text[TARN_NOTIFY_TEXT_SIZE]);

// Decodes the payload of a packed "u" line into 6 value bytes. Returns the encoding it
// announces (TARN_ENCODING_RAW or TARN_ENCODING_TYPED), or -1 for an empty payload or a
// character outside 32-159.
int tarnDecodePackedValue(const char *payload, int length, uint8_t value[6]);

// Decodes pairs of hexadecimal digits into at most max bytes, stopping at the first pair that
// is not one. Returns the number of bytes.
int tarnDecodeHexPairs(const char *payload, int length, uint8_t *out, int max);

// The time base a report of function index 15 carries.
typedef struct tarnTimeBase {
    int64_t referenceMs; // device time, ms
    int64_t durationMs;
} tarnTimeBase;

// report[0] is the kind, followed by count - 1 decoded bytes.
tarnTimeBase tarnDecodeTimeBase(const uint8_t *report, int count);
