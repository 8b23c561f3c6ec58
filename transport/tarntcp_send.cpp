// Sending a request on HTTP: the hub's address, a kept connection or a new one, the
// rewritten header with Digest authorization, and the wake-up of the hub's thread.
#include "transport/tarntcp_internal.h"

#include "core/tarnhub.h"
#include "core/tarnurl.h"
#include "transport/tarndigest.h"

#include <stdlib.h>
#include <string.h>

static const char *const TAG = "tarntcp";

#define AUTH_LINE_SIZE 1280
#define STALE_DRAIN_BYTES 128

// A strict dotted quad; 0 when the text is not one.
static uint32_t parseIPv4(const char *text) {
    uint8_t bytes[4];
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        int value = 0, digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) value = value * 10 + (*p++ - '0'), digits++;
        if (digits == 0 || digits > 3 || value > 255) return 0;
        bytes[i] = (uint8_t)value;
        if (i < 3 && *p++ != '.') return 0;
    }
    if (*p) return 0;
    uint32_t address;
    memcpy(&address, bytes, 4); // network byte order: first byte first
    return address;
}

static tarnErrorCode hubAddress(tarnHubRecord *hub, uint32_t *address, char *host, char *errmsg) {
    int kind = tarnUrlDecode(hub->url, host, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (kind == TARN_URL_IP) {
        *address = parseIPv4(host);
        // Short forms such as "10.1" are left to the system's reading of them.
        if (*address == 0) *address = tarnTcpResolveName(host, errmsg);
    } else if (kind == TARN_URL_HOSTNAME) {
        *address = tarnTcpResolveHub(hub->url, errmsg);
    } else {
        return tarnFormatError(TARN_IO_ERROR, errmsg, "not an IP hub", TAG, __LINE__);
    }
    return *address ? TARN_SUCCESS : TARN_IO_ERROR;
}

// Offers the kept connection: usable when it shows no error, is writable and has nothing to
// read (a readable kept connection was closed by the hub or carries stray bytes).
static tarnSocket takeKeptConnection(tarnTcpRequest *req) {
    tarnSocket kept = req->reuseSocket;
    req->reuseSocket = TARN_NO_SOCKET;
    if (kept == TARN_NO_SOCKET) return TARN_NO_SOCKET;
    tarnSocketWaitEntry entry = {kept, TARN_SOCKET_READ | TARN_SOCKET_WRITE, 0};
    int rc = tarnSocketWait(&entry, 1, 0);
    if (rc > 0 && entry.ready == TARN_SOCKET_WRITE) return kept;
    if (rc > 0 && (entry.ready & TARN_SOCKET_READ)) {
        uint8_t discard[STALE_DRAIN_BYTES];
        tarnSocketRecv(kept, discard, sizeof discard);
    }
    tarnSocketClose(kept);
    return TARN_NO_SOCKET;
}

// The method and URI of the request line: its first and second words.
static void requestWords(const char *line, char *method, int methodSize, char *uri, int uriSize) {
    const char *sp1 = strchr(line, ' ');
    const char *lineEnd = line + strcspn(line, "\r\n");
    if (!sp1 || sp1 > lineEnd) sp1 = lineEnd;
    int m = (int)(sp1 - line);
    if (m >= methodSize) m = methodSize - 1;
    memcpy(method, line, (size_t)m);
    method[m] = 0;
    const char *u = *sp1 == ' ' ? sp1 + 1 : sp1;
    const char *sp2 = (const char *)memchr(u, ' ', (size_t)(lineEnd - u));
    int n = (int)((sp2 ? sp2 : lineEnd) - u);
    if (n >= uriSize) n = uriSize - 1;
    memcpy(uri, u, (size_t)n);
    uri[n] = 0;
}

// The Authorization line for the request, under the hub's lock; an empty line when the hub
// has had no challenge yet.
static tarnErrorCode authorization(tarnTcpRequest *req, char *line, int size, char *errmsg) {
    tarnHubRecord *hub = req->hub;
    line[0] = 0;
    tarnLockEnter(hub->lock);
    tarnErrorCode rc = TARN_SUCCESS;
    if (hub->http.hasUser && hub->http.hasRealm) {
        char method[16], uri[TARN_ERRMSG_SIZE * 2];
        requestWords(req->headerBuf, method, sizeof method, uri, sizeof uri);
        int n = tarnDigestAuthorization(line, size, hub->http.user, hub->http.realm, hub->http.ha1,
                                        hub->http.nonce, hub->http.opaque, &hub->http.nonceCount,
                                        method, uri);
        if (n < 0) rc = tarnFormatError(n, errmsg, nullptr, TAG, __LINE__);
    }
    tarnLockLeave(hub->lock);
    return rc;
}

tarnErrorCode tarnHttpReqSend(tarnTcpRequest *req, uint64_t timeoutMs, char *errmsg) {
    tarnHubRecord *hub = req->hub;
    uint32_t address = 0;
    char host[TARN_URL_HOST_SIZE];
    tarnErrorCode rc = hubAddress(hub, &address, host, errmsg);
    if (rc < 0) return rc;

    req->replyPos = -1;
    req->replyLen = 0;
    memset(req->replyBuf, 0, (size_t)req->replyCap);
    tarnReplyTrackReset(&req->replyTrack);
    req->status = 0;

    tarnSocket s = takeKeptConnection(req);
    if (s == TARN_NO_SOCKET) {
        rc = tarnTcpConnect(address, hub->port, timeoutMs, &s, errmsg);
        if (rc < 0) return rc;
    }
    tarnReqSetSocket(req, s);

    char auth[AUTH_LINE_SIZE];
    rc = authorization(req, auth, sizeof auth, errmsg);
    if (rc >= 0) {
        int need = (int)strlen(req->headerBuf) + (int)strlen(auth) + (int)strlen(host) + 64;
        if (req->headerCap < need) {
            // The challenge's fields can be longer than the room kept for them.
            char *bigger = (char *)realloc(req->headerBuf, (size_t)need);
            if (bigger) {
                req->headerBuf = bigger;
                req->headerCap = need;
            }
        }
        if (tarnHttpRewriteHeader(req->headerBuf, req->headerCap, auth[0] ? auth : nullptr, host,
                                  tarnReqFlags(req) & TARN_REQ_KEEPALIVE) < 0)
            rc = tarnFormatError(TARN_IO_ERROR, errmsg, "I/O error", TAG, __LINE__);
    }
    if (rc >= 0) rc = tarnTcpWriteAll(s, req->headerBuf, (int)strlen(req->headerBuf), errmsg);
    if (rc >= 0 && req->bodyLen > 0) rc = tarnTcpWriteAll(s, req->bodyBuf, req->bodyLen, errmsg);
    if (rc < 0) {
        tarnSocketClose(s);
        tarnReqSetSocket(req, TARN_NO_SOCKET);
        return rc;
    }
    req->lastWriteTime = tarnapiTickCount();
    if (hub->wakeUp.signal != TARN_NO_SOCKET) {
        rc = tarnWakeUpSocketSignal(&hub->wakeUp, 2, errmsg);
        if (rc < 0) return rc;
    }
    return TARN_SUCCESS;
}
