/*
 * Copies, appends and formats text within a given destination size, reporting misuse through
 * tarnPanic before returning an error. Appending finds the end of the present text and hands the
 * remaining room to the copy, which checks the fit. The variadic formatter wraps the va_list one.
 */
#include "core/tarnmemory.h"

#include <stdio.h>
#include <string.h>

static const char *const TAG = "tarnmemory";

static size_t boundedLength(const char *text, size_t maxLen) {
    // The limit is tested before the byte, so text needs no terminator within its first maxLen
    // characters.
    size_t n = 0;
    while (n < maxLen && text[n]) n++;
    return n;
}

tarnErrorCode tarnStrCopy(char *dst, size_t dstSize, const char *src, size_t maxLen) {
    if (!dst || !src || dstSize == 0) {
        tarnPanic(TAG, __LINE__);
        return TARN_INVALID_ARGUMENT;
    }
    size_t length = boundedLength(src, maxLen);
    if (dstSize < length + 1) {
        tarnPanic(TAG, __LINE__);
        dst[0] = 0;
        return TARN_INVALID_ARGUMENT;
    }
    memmove(dst, src, length);
    dst[length] = 0;
    return TARN_SUCCESS;
}

tarnErrorCode tarnStrAppend(char *dst, size_t dstSize, const char *src, size_t maxLen) {
    if (!dst || !src) {
        tarnPanic(TAG, __LINE__);
        return TARN_INVALID_ARGUMENT;
    }
    size_t used = boundedLength(dst, dstSize);
    if (used == dstSize) {
        tarnPanic(TAG, __LINE__);
        return TARN_INVALID_ARGUMENT;
    }
    // With dstSize 8 and "abcde" in dst, 3 bytes remain: "xy" fits, while "xyz" fails and leaves
    // "abcde" as it was.
    return tarnStrCopy(dst + used, dstSize - used, src, maxLen);
}

int tarnFormatV(char *dst, size_t size, const char *format, va_list args) {
    if (!dst || size == 0 || !format) {
        tarnPanic(TAG, __LINE__);
        return TARN_INVALID_ARGUMENT;
    }
    int length = vsnprintf(dst, size, format, args);
    // vsnprintf returns the length it needed, so a result equal to size has already lost a
    // character to the terminator.
    if (length < 0 || (size_t)length >= size) {
        tarnPanic(TAG, __LINE__);
        dst[size - 1] = 0;
        return TARN_INVALID_ARGUMENT;
    }
    return length;
}

int tarnFormat(char *dst, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int length = tarnFormatV(dst, size, format, args);
    va_end(args);
    return length;
}
