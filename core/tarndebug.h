// The core's debug log, and the assertion and panic lines written through it.
#pragma once

#include <stdarg.h>

#if defined(__clang__)
#define TARN_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
// gnu_printf, so that mingw builds check against the C99 formats they actually use.
#define TARN_PRINTF_LIKE(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#endif

// Size of the buffer a debug line is built in.
#define TARN_DEBUG_LINE_SIZE 2048

// Builds "[thread]tag: line: " followed by the formatted text and hands it to the log
// callback slot when a context exists and the slot is set. The text carries its own line
// feed. Returns the length of the line, or -1 when the line does not fit in
// TARN_DEBUG_LINE_SIZE bytes (then nothing is emitted).
int tarnDebugLog(const char *tag, int line, const char *format, ...) TARN_PRINTF_LIKE(3, 4);
int tarnDebugLogV(const char *tag, int line, const char *format, va_list args);

// The number the calling thread carries in its debug lines: taken once per thread from a
// process-wide counter that starts at 1.
int tarnDebugThreadNumber(void);

// "ASSERT FAILED:tag:line\n": an internal consistency check failed; processing goes on.
void tarnAssertFailed(const char *tag, int line);
// "TARNPANIC:tag:line\n": misuse of a bounded string function or a broken start-up check.
void tarnPanic(const char *tag, int line);

#define TARN_ASSERT(tag, cond)                                                                     \
    do {                                                                                           \
        if (!(cond)) tarnAssertFailed(tag, __LINE__);                                              \
    } while (0)
