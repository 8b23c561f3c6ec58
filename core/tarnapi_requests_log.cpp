// Device logs: watching them, pulling the lines a device announced, and reading the reply.
#include "core/tarnapi_requests.h"

#include "core/tarndebug.h"
#include "core/tarnhash.h"
#include "core/tarnmemory.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static const char *const TAG = "tarnapi";

#define LOG_PULL_TIMEOUT_MS 600000u
#define DEVICE_PATH_MAX 507
#define LOG_LINE_MAX 511

// Tested together: a pull is due only while watching and pending are set and pulling is clear.
static const uint32_t PULL_STATE = TARN_DEVLOG_WATCHING | TARN_DEVLOG_PENDING | TARN_DEVLOG_PULLING;

static void clearPullBits(tarnContext *ctx, int deviceIndex, uint32_t bits) {
    tarnLockEnter(ctx->deviceRecordLock);
    ctx->devices[deviceIndex].flags &= ~bits;
    tarnLockLeave(ctx->deviceRecordLock);
}

// Completes a pull; context holds the device index itself, not a pointer. The reply is read before
// the bits are cleared, so that no new pull starts from the old position. A failed request clears
// both bits too, and the next pull then needs a new pending mark.
static void logReply(void *context, const uint8_t *data, int length, tarnErrorCode status,
                     const char *) {
    int deviceIndex = (int)(intptr_t)context;
    if (status == 0) tarnDeviceLogReply(deviceIndex, data, length);
    tarnContext *ctx = tarnContextGet();
    if (ctx) clearPullBits(ctx, deviceIndex, TARN_DEVLOG_PENDING | TARN_DEVLOG_PULLING);
}

tarnErrorCode tarnDeviceLogPullOnHub(int deviceIndex, tarnHubRecord *hub, char *errmsg) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    if (deviceIndex < 0 || deviceIndex >= TARN_MAX_DEVICES) return TARN_SUCCESS;
    tarnLockEnter(ctx->deviceRecordLock);
    tarnDeviceRecord *rec = &ctx->devices[deviceIndex];
    int due = rec->serial != TARN_EMPTY_REF &&
              (rec->flags & PULL_STATE) == (TARN_DEVLOG_WATCHING | TARN_DEVLOG_PENDING);
    // Claimed under the same lock as the test, so two threads cannot both start a pull. Serial and
    // position are copied here because the lock is not held while the request is built and sent.
    if (due) rec->flags |= TARN_DEVLOG_PULLING;
    tarnStrRef serial = rec->serial;
    uint32_t position = rec->logPosition;
    tarnLockLeave(ctx->deviceRecordLock);
    if (!due) return TARN_SUCCESS;

    char path[DEVICE_PATH_MAX + 1];
    int needed = 0;
    if (tarnWpDevicePath(serial, nullptr, path, sizeof path, &needed) < 0 ||
        needed > (int)sizeof path) {
        tarnDebugLog(TAG, __LINE__, "No device path for device %d\n", deviceIndex);
        // Pending stays set, so a later call tries again.
        clearPullBits(ctx, deviceIndex, TARN_DEVLOG_PULLING);
        return tarnFormatError(TARN_DEVICE_NOT_FOUND, errmsg, nullptr, TAG, __LINE__);
    }
    // The 64 spare bytes cover the fixed text, at most 10 digits of position and the terminator,
    // 33 in all.
    char request[DEVICE_PATH_MAX + 64];
    int length = tarnFormat(request, sizeof request, "GET %slogs.txt?pos=%u \r\n\r\n", path,
                            (unsigned)position);
    char serialText[TARN_DICT_KEY_SIZE + 1];
    tarnDictText(serial, serialText, sizeof serialText);
    // The hub's own thread pulls: it must not wait for a request only it can complete, so a
    // device busy with another request is asked again on a later turn.
    tarnErrorCode rc = length < 0 ? TARN_INVALID_ARGUMENT
                                  : tarnDeviceAsyncRequest(serialText, request, length, logReply,
                                                           (void *)(intptr_t)deviceIndex,
                                                           LOG_PULL_TIMEOUT_MS, 1, hub, errmsg);
    // Without this the device would count as pulling for good, since no reply will come to clear
    // the bit.
    if (rc < 0) clearPullBits(ctx, deviceIndex, TARN_DEVLOG_PULLING);
    return rc;
}

tarnErrorCode tarnDeviceLogPull(int deviceIndex, char *errmsg) {
    return tarnDeviceLogPullOnHub(deviceIndex, nullptr, errmsg);
}

void tarnDeviceLogReply(int deviceIndex, const uint8_t *data, int length) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx || deviceIndex < 0 || deviceIndex >= TARN_MAX_DEVICES) return;
    // Any other reply leaves the position alone, so the next pull asks for the same lines again.
    if (length < 4 || memcmp(data, "OK", 2) != 0) return;
    // Checked before the position moves, so lines nobody receives are not skipped.
    if (!tarnCallbackLoad(ctx->callbacks.deviceLog)) return;
    const char *text = (const char *)data;
    const char *end = text + length;
    const char *body = nullptr;
    for (const char *p = text; p + 4 <= end && !body; p++)
        if (memcmp(p, "\r\n\r\n", 4) == 0) body = p + 4;
    if (!body) return;

    // The body ends with "@" and the position to ask for next time.
    const char *at = end;
    while (at > body && at[-1] != '@') at--;
    const char *linesEnd = end;
    if (at > body) {
        linesEnd = at - 1;
        // The reply is bounded by its length, not by a terminator, so the digits are copied out
        // for strtoul.
        char digits[16];
        int n = 0;
        for (const char *p = at; p < end && n < 15 && *p >= '0' && *p <= '9'; p++) digits[n++] = *p;
        digits[n] = 0;
        if (n > 0) {
            tarnLockEnter(ctx->deviceRecordLock);
            ctx->devices[deviceIndex].logPosition = (uint32_t)strtoul(digits, nullptr, 10);
            tarnLockLeave(ctx->deviceRecordLock);
        }
    }
    tarnLockEnter(ctx->deviceRecordLock);
    tarnStrRef serial = ctx->devices[deviceIndex].serial;
    tarnLockLeave(ctx->deviceRecordLock);
    // The record may have been emptied since the request was sent; there is then no serial to
    // report lines under.
    if (serial == TARN_EMPTY_REF) return;

    char line[LOG_LINE_MAX + 1];
    for (const char *p = body; p < linesEnd;) {
        const char *lf = (const char *)memchr(p, '\n', (size_t)(linesEnd - p));
        if (!lf) break; // a line without its line feed is not complete yet
        int n = (int)(lf - p);
        // An overlong line loses its tail; the scan still resumes after its line feed.
        if (n > LOG_LINE_MAX) n = LOG_LINE_MAX;
        memcpy(line, p, (size_t)n);
        line[n] = 0;
        // Called without the record lock held. The buffer is reused for the next line.
        tarnCallDeviceLog(serial, line);
        p = lf + 1;
    }
}

// Stopping does not cancel a pull in flight: its reply is still read and its lines delivered.
void tarnapiStartStopDeviceLog(const char *serial, int on) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx || !serial) return;
    tarnStrRef ref = tarnDictPut(serial, -1, 1);
    int deviceIndex = ref == TARN_INVALID_REF ? -1 : tarnWpDeviceIndex(ref);
    if (deviceIndex < 0) return;
    tarnLockEnter(ctx->deviceRecordLock);
    if (on)
        ctx->devices[deviceIndex].flags |= TARN_DEVLOG_WATCHING;
    else
        ctx->devices[deviceIndex].flags &= ~TARN_DEVLOG_WATCHING;
    tarnLockLeave(ctx->deviceRecordLock);
    // Must follow the flag change, which the pull tests: switching on fetches lines already
    // announced, switching off finds nothing due. An error is dropped here, but a pull that could
    // not be sent stays pending.
    tarnDeviceLogPull(deviceIndex, nullptr);
}
