/*
 * Builds each log line in a stack buffer and passes it to the log callback on the calling thread,
 * with no lock taken here. The variadic call and the assertion and panic reports all end in
 * tarnDebugLogV, which numbers the thread through thread-local storage.
 */
#include "core/tarndebug.h"

#include "core/tarncontext.h"
#include "platform/thread.h"

#include <atomic>
#include <stdint.h>
#include <stdio.h>

static std::atomic<int> nextThreadNumber{1};

static tarnTlsKey *threadNumberKey(void) {
    // Created once per process and never destroyed: a thread may log after Stop.
    static tarnTlsKey *key = tarnTlsCreate();
    return key;
}

int tarnDebugThreadNumber(void) {
    tarnTlsKey *key = threadNumberKey();
    if (!key) return 0;
    int number = (int)(intptr_t)tarnTlsGet(key);
    // Zero means this thread has stored no number yet, which is why the counter starts at 1.
    if (number == 0) {
        number = nextThreadNumber.fetch_add(1);
        tarnTlsSet(key, (void *)(intptr_t)number);
    }
    return number;
}

int tarnDebugLogV(const char *tag, int line, const char *format, va_list args) {
    char buffer[TARN_DEBUG_LINE_SIZE];
    if (!tag) tag = "";
    int length =
        snprintf(buffer, sizeof buffer, "[%d]%s:% 4d: ", tarnDebugThreadNumber(), tag, line);
    // A line that cannot be built whole is dropped rather than emitted cut.
    if (length < 0 || length > TARN_DEBUG_LINE_SIZE - 21 || !format) return -1;
    // The room includes the terminator: after a 20-character prefix it is 2028, so 2027 characters
    // of text fit and 2028 are refused.
    int room = TARN_DEBUG_LINE_SIZE - length;
    int textLength = vsnprintf(buffer + length, (size_t)room, format, args);
    if (textLength < 0 || textLength >= room) return -1;
    length += textLength;

    tarnContext *ctx = tarnContextGet();
    if (ctx) {
        tarnLogCallback log = tarnCallbackLoad(ctx->callbacks.log);
        if (log) log(buffer, length);
    }
    // The length is returned even when no callback received the line.
    return length;
}

int tarnDebugLog(const char *tag, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int length = tarnDebugLogV(tag, line, format, args);
    va_end(args);
    return length;
}

void tarnAssertFailed(const char *tag, int line) {
    tarnDebugLog(tag, line, "ASSERT FAILED:%s:%d\n", tag ? tag : "", line);
}

void tarnPanic(const char *tag, int line) {
    tarnDebugLog(tag, line, "TARNPANIC:%s:%d\n", tag ? tag : "", line);
}
