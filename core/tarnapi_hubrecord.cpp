// The hub record: creation from a registered URL (with info.json and the protocol choice)
// and destruction.
#include "core/tarnhub.h"

#include "core/tarndebug.h"
#include "core/tarnmemory.h"
#include "core/tarnurl.h"
#include "transport/tarnws.h"

#include <stdlib.h>
#include <string.h>

static const char *const TAG = "tarnapi";

#define INFO_JSON_TIMEOUT_MS 20000u
#define DEFAULT_NETWORK_TIMEOUT_MS 20000u

uint32_t tarnNetworkTimeoutMs(void) {
    tarnContext *ctx = tarnContextGet();
    // 0 means "not set": without a context, or after tarnapiSetNetworkTimeout(0), callers get the
    // default of 20000 ms. The atomic access lets threads read the value without a lock.
    uint32_t ms = ctx ? __atomic_load_n(&ctx->networkTimeoutMs, __ATOMIC_ACQUIRE) : 0;
    return ms ? ms : DEFAULT_NETWORK_TIMEOUT_MS;
}

void tarnapiSetNetworkTimeout(uint32_t milliseconds) {
    tarnContext *ctx = tarnContextGet();
    // Without a context there is nowhere to keep the value, and the call has no effect.
    if (ctx) __atomic_store_n(&ctx->networkTimeoutMs, milliseconds, __ATOMIC_RELEASE);
}

void tarnHubSetLastError(tarnHubRecord *hub, tarnErrorCode code, const char *errmsg) {
    // Code and text change under one lock, so that a reader holding it never pairs a new code with
    // an old text. A null text is stored as an empty one.
    tarnLockEnter(hub->lock);
    hub->lastError = code;
    tarnStrCopy(hub->lastErrmsg, sizeof hub->lastErrmsg, errmsg ? errmsg : "",
                TARN_ERRMSG_SIZE - 1);
    tarnLockLeave(hub->lock);
}

// The WebSocket part (receive buffer and channel locks) belongs to the WebSocket link.
static tarnErrorCode setUpWebSocketPart(tarnHubRecord *hub, char *errmsg) {
    return tarnWsLinkCreate(hub, errmsg);
}

// Reads info.json into the record. A transport failure fails the creation; a reply that
// cannot be read leaves the hub without serial and protocol table.
static tarnErrorCode readInfoJson(tarnHubRecord *hub, char *errmsg) {
    char host[TARN_URL_HOST_SIZE], subdomain[TARN_URL_PART_MAX + 1];
    uint16_t port;
    tarnUrlDecode(hub->url, host, &port, nullptr, nullptr, nullptr, subdomain);
    // The 16 extra bytes cover the leading slash, the 10 characters of "/info.json" and the
    // terminator. Subdomain "abc" gives "/abc/info.json", an empty one "/info.json".
    char path[TARN_URL_PART_MAX + 16];
    tarnFormat(path, sizeof path, "%s%s/info.json", subdomain[0] ? "/" : "", subdomain);
    uint8_t *reply = nullptr;
    int len = tarnTcpDownload(host, port, path, INFO_JSON_TIMEOUT_MS, &reply, errmsg);
    if (len < 0) return len;
    // Parse errors go into a text of their own, because the creation goes on after them and errmsg
    // should not report a failure.
    char why[TARN_ERRMSG_SIZE] = "";
    tarnErrorCode rc = tarnHubParseInfoJson((const char *)reply, len, hub->serial, hub->protocols,
                                            &hub->protocolCount, why);
    // The download hands over a heap buffer. The parser has copied what it needs, so it can go
    // before the result is examined.
    free(reply);
    if (rc < 0) {
        tarnDebugLog(TAG, __LINE__, "Warning: unable to parse info.json (%s)\n", why);
        // Parsing may have stopped halfway, so everything it could have filled is reset. The empty
        // serial and TARN_URL_PROTO_NONE make tarnHubChooseProtocol fall back to WebSocket.
        hub->serial[0] = 0;
        memset(hub->protocols, 0, sizeof hub->protocols);
        hub->protocolCount = 0;
        hub->protocol = TARN_URL_PROTO_NONE;
    }
    return TARN_SUCCESS;
}

// The out buffer must hold TARN_URL_TEXT_SIZE bytes. The present flag tells an absent user or
// password from one that is empty.
static void refText(tarnStrRef ref, char *out, int *present) {
    *present = ref != TARN_INVALID_REF && tarnDictText(ref, out, TARN_URL_TEXT_SIZE) >= 0;
    if (!*present) out[0] = 0;
}

tarnErrorCode tarnHubCreate(const char *text, tarnHubRecord **out, char *errmsg) {
    *out = nullptr;
    tarnUrlRecord rec;
    if (tarnUrlParseRecord(text, 0, &rec, errmsg) != 0) return TARN_INVALID_ARGUMENT;
    tarnUrlRef url = tarnUrlIntern(&rec, 0);
    if (url == TARN_INVALID_REF)
        return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);

    // Zeroed memory lets tarnHubDestroy run on a half-built record, where a null lock or event
    // means it was not created.
    tarnHubRecord *hub = (tarnHubRecord *)calloc(1, sizeof(tarnHubRecord));
    if (!hub) return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);
    tarnWakeUpSocketInit(&hub->wakeUp);
    hub->url = url;
    hub->hubSerial = TARN_INVALID_REF;
    tarnStrCopy(hub->name, sizeof hub->name, text, TARN_HUB_NAME_SIZE - 1);
    hub->protocol = rec.protocol;
    hub->port = rec.port;
    hub->lock = tarnLockCreate();
    hub->threadStarted = tarnEventCreate(1, 0);
    tarnHubEnumInit(&hub->enumeration);
    if (!hub->lock || !hub->threadStarted ||
        tarnHubNotifyInit(&hub->notify, TARN_NOTIFY_FIFO_SIZE) < 0) {
        tarnHubDestroy(hub);
        return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);
    }

    tarnErrorCode rc = TARN_SUCCESS;
    // Only an automatic URL costs a network request here. The choice must come after it, since it
    // relies on the serial and the table that info.json supplies.
    if (hub->protocol == TARN_URL_PROTO_AUTO) rc = readInfoJson(hub, errmsg);
    if (rc >= 0) rc = tarnHubChooseProtocol(hub, errmsg);
    // Tested after the choice, which may have replaced the protocol of the URL. Only the HTTP link
    // gets its credentials from here; the other branch builds the WebSocket part.
    if (rc >= 0 && hub->protocol == TARN_URL_PROTO_HTTP) {
        refText(rec.user, hub->http.user, &hub->http.hasUser);
        refText(rec.password, hub->http.password, &hub->http.hasPassword);
        hub->notify.lastData = tarnapiTickCount();
    } else if (rc >= 0) {
        hub->createdAt = tarnapiTickCount();
        rc = setUpWebSocketPart(hub, errmsg);
    }
    if (rc < 0) {
        // One release path serves every failure from here on, and the caller's pointer stays null.
        tarnHubDestroy(hub);
        return rc;
    }
    *out = hub;
    return TARN_SUCCESS;
}

// Does not stop the helper thread. A running one still uses the record, so tarnHubStopThread has
// to come first.
void tarnHubDestroy(tarnHubRecord *hub) {
    if (!hub) return;
    // A record that never went through tarnHubCreate holds nothing but itself.
    if (hub->lock) {
        tarnWsLinkFree(hub);
        tarnWakeUpSocketStop(&hub->wakeUp);
        tarnReqFree(hub->http.notifyRequest);
        hub->http.notifyRequest = nullptr;
        tarnHubNotifyFree(&hub->notify);
        tarnHubEnumFree(&hub->enumeration);
        if (hub->threadStarted) tarnEventDestroy(hub->threadStarted);
        tarnLockDestroy(hub->lock);
        // The secret is not left behind in freed memory.
        volatile char *secret = hub->http.password;
        // The whole buffer is cleared, not just the text in it. Writing through a volatile pointer
        // keeps the compiler from dropping stores to memory that is freed right afterwards.
        for (size_t i = 0; i < sizeof hub->http.password; i++) secret[i] = 0;
    }
    free(hub);
}
