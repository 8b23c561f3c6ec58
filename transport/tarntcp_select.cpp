// Receiving: one readiness wait over a hub's requests, the reply's first bytes recognised,
// and Digest re-authentication after a 401.
#include "transport/tarntcp_internal.h"

#include "core/tarndebug.h"
#include "core/tarnhub.h"
#include "core/tarnmemory.h"
#include "transport/tarndigest.h"

#include <stdlib.h>
#include <string.h>

// Waits up to a second for bytes on several HTTP requests and moves the ready ones on.
// tarnTcpMultiSelectReq puts their sockets and the wake-up listener in one table, then calls
// receive under the request's lock. receive appends to replyBuf, classifies the reply while
// replyPos is -1, and ends the request through tarnHttpReqFinish or tarnHttpReqFail. A 401 goes to
// reauthenticate, which stores the challenge in the hub record and sends the same request again.
// The request lock is taken before the hub lock, an order that changes here must keep.
static const char *const TAG = "tarntcp";

#define SELECT_WAIT_MS 1000
#define GROW_MARGIN 256
// The fifth 401 to one request ends it.
#define MAX_AUTH_RETRIES 3

static void copyField(char *dst, const char *src) {
    tarnStrCopy(dst, TARN_DIGEST_FIELD_SIZE, src ? src : "", TARN_DIGEST_FIELD_SIZE - 1);
}

// A 401 arrived (whole or in part). Called with the request lock held.
static void reauthenticate(tarnTcpRequest *req) {
    tarnHubRecord *hub = req->hub;
    tarnLockEnter(hub->lock);
    // The flag is copied so that the hub's lock is free again before tarnHttpReqFail runs the
    // callback.
    int hasUser = hub->http.hasUser;
    tarnLockLeave(hub->lock);
    if (!hasUser) {
        req->replyLen = req->replyPos = 0;
        tarnHttpReqFail(req, TARN_UNAUTHORIZED, "Unauthorized access", __LINE__);
        return;
    }
    const char *scheme, *realm, *qop, *nonce, *opaque;
    if (tarnDigestParseChallenge((char *)req->replyBuf, req->replyLen, &scheme, &realm, &qop,
                                 &nonce, &opaque) < 0) {
        // The challenge may still be on its way; once the whole header is there, a reply
        // without a usable one is a refusal.
        if (tarnHttpHeaderEnd(req->replyBuf, req->replyLen) >= 0) {
            // This refusal stays readable from its first byte. With an incomplete header replyPos
            // remains -1, so the next bytes lead back here.
            req->replyPos = 0;
            tarnHttpReqFail(req, TARN_UNAUTHORIZED, "Unauthorized access", __LINE__);
        }
        return;
    }
    // The count is tested before it is raised: 0 to 3 pass, giving four repeats, and the fifth 401
    // finds 4. tarnReqOpen sets it back to 0.
    if (req->authAttempts++ > MAX_AUTH_RETRIES || strcmp(scheme, "Digest") != 0 ||
        strcmp(qop, "auth") != 0) {
        req->replyLen = req->replyPos = 0;
        tarnHttpReqFail(req, TARN_UNAUTHORIZED, "Unauthorized access", __LINE__);
        return;
    }

    // Closing discards whatever is left of the 401, which could otherwise be read as the start of
    // the new reply.
    tarnSocketClose(tarnReqSocket(req));
    tarnReqSetSocket(req, TARN_NO_SOCKET);
    tarnLockEnter(hub->lock);
    // These fields must be in place before the request is sent again, since tarnHttpReqSend builds
    // the Authorization line from them.
    copyField(hub->http.realm, realm);
    copyField(hub->http.nonce, nonce);
    copyField(hub->http.opaque, opaque);
    hub->http.hasRealm = 1;
    if (hub->http.hasPassword)
        tarnDigestHA1(hub->http.user, hub->http.password, hub->http.realm, hub->http.ha1);
    // The count belongs to one nonce, so a new nonce starts it afresh.
    hub->http.nonceCount = 0;
    tarnLockLeave(hub->lock);

    char errmsg[TARN_ERRMSG_SIZE] = "";
    tarnErrorCode rc = tarnHttpReqSend(req, req->timeoutMs, errmsg);
    // The opener has long returned, so the failure is stored in the request and given out through
    // tarnHttpReqFinish.
    if (rc < 0) {
        req->status = rc;
        tarnStrCopy(req->errmsg, sizeof req->errmsg, errmsg, TARN_ERRMSG_SIZE - 1);
        tarnHttpReqFinish(req, 0);
    }
}

// Bytes have arrived on the request's socket. Called with the request lock held.
static void receive(tarnTcpRequest *req, tarnSocket s) {
    // Growing early leaves each receive more than 256 bytes to fill: a buffer of 1500 is doubled
    // once replyLen reaches 1244.
    if (req->replyLen >= req->replyCap - GROW_MARGIN) {
        uint8_t *bigger = (uint8_t *)realloc(req->replyBuf, (size_t)req->replyCap * 2);
        if (!bigger) {
            req->replyPos = 0;
            tarnHttpReqFail(req, TARN_EXHAUSTED, nullptr, __LINE__);
            return;
        }
        req->replyBuf = bigger;
        req->replyCap *= 2;
    }
    int n = tarnSocketRecv(s, req->replyBuf + req->replyLen, req->replyCap - req->replyLen);
    uint64_t now = tarnapiTickCount();
    // Readiness without bytes is not an end, yet it counts as activity for the time-out.
    if (n < 0 && tarnSocketWouldBlock(tarnSocketLastError())) {
        req->lastReadTime = now;
        return;
    }
    if (n <= 0) {
        req->lastReadTime = now;
        // Whatever has arrived becomes readable, even if it was not recognised yet.
        req->replyPos = 0;
        if (n == 0 && !tarnReplyTrackComplete(&req->replyTrack)) {
            // A cut reply must not pass for a whole one.
            tarnHttpReqFail(req, TARN_IO_ERROR, "Connection closed before the end of the reply",
                            __LINE__);
        } else if (n == 0) {
            // tarnHttpReqFinish treats this code as a normal end, so the callback gets 0.
            tarnHttpReqFail(req, TARN_NO_MORE_DATA, nullptr, __LINE__);
        } else {
            req->status = tarnTcpSocketError(__LINE__, tarnSocketLastError(), req->errmsg);
            tarnHttpReqFinish(req, 0);
        }
        return;
    }
    req->lastReadTime = now;
    tarnReplyTrackFeed(&req->replyTrack, req->replyBuf + req->replyLen, n);
    req->replyLen += n;
    // Until a class is found the whole buffer is examined again after each receive, and
    // tarnReqRead returns 0 meanwhile.
    if (req->replyPos == -1) {
        switch (tarnHttpClassifyReply(req->replyBuf, req->replyLen)) {
        case TARN_REPLY_KEEPALIVE_END:
            req->replyBuf[0] = 'O';
            req->replyPos = 0;
            req->status = TARN_NO_MORE_DATA;
            tarnFormatError(TARN_NO_MORE_DATA, req->errmsg, nullptr, TAG, __LINE__);
            // This is the one ending in receive that keeps the connection for the next request.
            tarnHttpReqFinish(req, 1);
            return;
        case TARN_REPLY_READABLE:
            req->replyPos = 0;
            break;
        case TARN_REPLY_UNAUTHORIZED:
            reauthenticate(req);
            return;
        default:
            break;
        }
    }
    if (req->status == 0) {
        char ignored[TARN_ERRMSG_SIZE];
        // This enters req->lock again while tarnTcpMultiSelectReq holds it, so the lock must allow
        // re-entry by its owner.
        tarnReqCheckTimeout(req, ignored);
    }
}

tarnErrorCode tarnTcpMultiSelectReq(tarnTcpRequest **reqs, int count, WakeUpSocket *wake,
                                    char *errmsg) {
    tarnSocketWaitEntry entries[TARN_SOCKET_WAIT_MAX];
    tarnTcpRequest *owners[TARN_SOCKET_WAIT_MAX];
    int n = 0;
    if (wake && wake->listener != TARN_NO_SOCKET) {
        entries[n] = {wake->listener, TARN_SOCKET_READ, 0};
        // A null owner marks the wake-up entry in the loop after the wait.
        owners[n++] = nullptr;
    }
    for (int i = 0; i < count; i++) {
        tarnTcpRequest *req = reqs[i];
        if (!req) continue;
        if (req->proto == TARN_URL_PROTO_WS) {
            tarnAssertFailed(TAG, __LINE__);
            continue;
        }
        tarnSocket s = tarnReqSocket(req);
        // One request without a socket fails the whole call before any waiting, so finished
        // requests must be left out of reqs.
        if (s == TARN_NO_SOCKET)
            return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, "Invalid argument", TAG,
                                   __LINE__);
        int seen = 0;
        for (int j = 0; j < n && !seen; j++) seen = entries[j].socket == s;
        // A socket listed twice is waited on once, and sockets beyond the table's size are left
        // out of this round.
        if (seen || n >= TARN_SOCKET_WAIT_MAX) continue;
        entries[n] = {s, TARN_SOCKET_READ, 0};
        owners[n++] = req;
    }
    if (n == 0) return TARN_SUCCESS;

    int ready = tarnSocketWait(entries, n, SELECT_WAIT_MS);
    if (ready < 0) return tarnTcpSocketError(__LINE__, tarnSocketLastError(), errmsg);
    if (ready == 0) return TARN_SUCCESS;

    for (int i = 0; i < n; i++) {
        if (!entries[i].ready) continue;
        tarnTcpRequest *req = owners[i];
        if (!req) {
            // The byte has to be taken, or the listener would stay readable and end the next wait
            // at once.
            tarnErrorCode rc = tarnWakeUpSocketDrain(wake, errmsg);
            if (rc < 0) return rc;
            continue;
        }
        tarnLockEnter(req->lock);
        // The request may have ended, or moved to another connection, since the wait began.
        if (tarnReqSocket(req) == entries[i].socket && req->status == 0)
            receive(req, entries[i].socket);
        tarnLockLeave(req->lock);
    }
    return TARN_SUCCESS;
}
