// Bounded string functions. Misuse (null pointers, a destination that cannot hold the
// result) writes a "TARNPANIC" debug line and returns TARN_INVALID_ARGUMENT; none of them
// ever writes outside the destination it was given.
#pragma once

#include "core/tarndebug.h"
#include "core/tarnerror.h"

#include <stdarg.h>
#include <stddef.h>

// Copies at most maxLen characters of src and a terminator. When they do not fit in dstSize
// bytes, the destination is emptied instead.
tarnErrorCode tarnStrCopy(char *dst, size_t dstSize, const char *src, size_t maxLen);

// tarnStrCopy at the end of the text already in dst, with the room left after it. The
// destination must hold a terminator within dstSize bytes.
tarnErrorCode tarnStrAppend(char *dst, size_t dstSize, const char *src, size_t maxLen);

// snprintf that treats truncation as misuse: the truncated text is kept, terminated, and
// TARN_INVALID_ARGUMENT returned. Otherwise returns the length written.
int tarnFormat(char *dst, size_t size, const char *format, ...) TARN_PRINTF_LIKE(3, 4);
int tarnFormatV(char *dst, size_t size, const char *format, va_list args);
