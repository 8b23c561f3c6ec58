// The request object: opening a request, its status, reading the reply, closing, the
// time-out rule and the pending check.
#include "transport/tarntcp_internal.h"

#include "core/tarncontext.h"
#include "core/tarndebug.h"
#include "core/tarnapi_requests.h"
#include "core/tarnhub.h"
#include "core/tarnmemory.h"

#include <stdlib.h>
#include <string.h>

// Carries one request object from creation to reuse. tarnReqOpen copies the caller's text into
// header and body buffers and sends it on HTTP or queues it on a WebSocket link; the receiving
// side fills replyBuf, which tarnReqStatus and tarnReqRead report on. All of them share the
// request under req->lock: status is 0 while it runs, TARN_NO_MORE_DATA at a normal end and
// another code on failure. BUSY reserves the object from a successful open until its callback has
// run or tarnReqClose is called, so a request without a callback must be closed before the next
// open.
static const char *const TAG = "tarntcp";

#define REPLY_START_SIZE 1500
#define HEADER_ROOM 400
// A request that moves bytes is not timed out, however long it runs.
#define TIMEOUT_QUIET_MS 5000u
#define WAIT_PREVIOUS_STEP_MS 100u

tarnTcpRequest *tarnReqNew(tarnHubRecord *hub) {
    tarnTcpRequest *req = (tarnTcpRequest *)calloc(1, sizeof(tarnTcpRequest));
    if (!req) return nullptr;
    req->hub = hub;
    req->proto = hub ? hub->protocol : TARN_URL_PROTO_HTTP;
    req->replyBuf = (uint8_t *)calloc(1, REPLY_START_SIZE);
    req->replyCap = REPLY_START_SIZE;
    req->lock = tarnLockCreate();
    req->finishedEvent = tarnEventCreate(1, 1);
    // calloc leaves zeros here, so both sockets get their empty value before the first point where
    // tarnReqFree could close them.
    req->socket = TARN_NO_SOCKET;
    req->reuseSocket = TARN_NO_SOCKET;
    if (!req->replyBuf || !req->lock || !req->finishedEvent) {
        tarnReqFree(req);
        return nullptr;
    }
    return req;
}

void tarnReqFree(tarnTcpRequest *req) {
    if (!req) return;
    if (req->proto == TARN_URL_PROTO_WS) {
        tarnWsReqRelease(req);
    } else {
        tarnSocketClose(req->socket);
        tarnSocketClose(req->reuseSocket);
    }
    free(req->headerBuf);
    free(req->bodyBuf);
    free(req->replyBuf);
    if (req->finishedEvent) tarnEventDestroy(req->finishedEvent);
    if (req->lock) tarnLockDestroy(req->lock);
    free(req);
}

// Ends an HTTP request whose status, errmsg and replyPos are already set. receive and tarnReqClose
// come here with req->lock held, so the callback runs under it. With keep, the connection is
// parked in reuseSocket for the next tarnHttpReqSend. A second call finds no callback and no
// socket, so closing a finished request leaves a parked connection alone.
void tarnHttpReqFinish(tarnTcpRequest *req, int keep) {
    tarnReqSetFlags(req, tarnReqFlags(req) & ~TARN_REQ_KEEPALIVE);
    if (req->callback) {
        int from = req->replyPos < 0 ? 0 : req->replyPos;
        int count = req->replyPos < 0 ? 0 : req->replyLen - req->replyPos;
        // When tarnReqClose ends a running request the status is still 0, and the callback gets
        // code 0 just as for a normal end.
        int normal = req->status == TARN_NO_MORE_DATA || req->status == 0;
        req->callback(req->callbackCtx, req->replyBuf + from, count, normal ? 0 : req->status,
                      normal ? "" : req->errmsg);
        // BUSY is cleared after the callback returns, so an open made from inside the callback
        // still finds the object taken and cannot overwrite the buffer being read.
        tarnReqSetFlags(req, tarnReqFlags(req) & ~TARN_REQ_BUSY);
        __atomic_store_n(&req->callback, (tarnReqCallback) nullptr, __ATOMIC_RELEASE);
        req->callbackCtx = nullptr;
    }
    tarnSocket s = tarnReqSocket(req);
    if (s != TARN_NO_SOCKET) {
        if (keep) {
            tarnSocketClose(req->reuseSocket);
            req->reuseSocket = s;
        } else {
            tarnSocketClose(s);
        }
        tarnReqSetSocket(req, TARN_NO_SOCKET);
    }
    tarnEventSet(req->finishedEvent);
}

void tarnHttpReqFail(tarnTcpRequest *req, tarnErrorCode code, const char *message, int line) {
    req->status = code;
    tarnFormatError(code, req->errmsg, message, TAG, line);
    tarnHttpReqFinish(req, 0);
}

// Waits, without the lock, for the previous request on the object to finish. Returns with
// the lock held in every case.
static tarnErrorCode waitForPrevious(tarnTcpRequest *req, int64_t waitPrevMs, char *errmsg) {
    uint64_t start = tarnapiTickCount();
    while (tarnReqFlags(req) & TARN_REQ_BUSY) {
        tarnLockLeave(req->lock);
        // The lock is free during the wait because the thread that finishes the request needs it.
        // The limit is tested after each step, so a waitPrevMs of 50 can take about 100 ms to
        // fail.
        tarnEventWait(req->finishedEvent, WAIT_PREVIOUS_STEP_MS);
        tarnLockEnter(req->lock);
        if (!(tarnReqFlags(req) & TARN_REQ_BUSY)) break;
        uint64_t elapsed = tarnapiTickCount() - start;
        if (elapsed > (uint64_t)waitPrevMs) {
            tarnDebugLog(TAG, __LINE__, "Last request in not finished after %llu ms\n",
                         (unsigned long long)elapsed);
            return tarnFormatError(TARN_TIMEOUT, errmsg, "last TCP request is not finished", TAG,
                                   __LINE__);
        }
    }
    return TARN_SUCCESS;
}

// Grows buf to at least need bytes (to grow bytes when it is smaller). 0, or -1.
template <typename T> static int ensureCapacity(T **buf, int *cap, int need, int grow) {
    if (*cap >= need) return 0;
    // When realloc fails the old block stays in *buf and the request still owns it. Callers pass
    // grow at or above need: a body of 1000 bytes gets 1500, and a later one of 1200 fits as it
    // is.
    T *bigger = (T *)realloc(*buf, (size_t)grow);
    if (!bigger) return -1;
    *buf = bigger;
    *cap = grow;
    return 0;
}

static int endsWithKeepAliveMarker(const char *line, int len) {
    return len > 3 && memcmp(line + len - 3, "&. ", 3) == 0;
}

tarnErrorCode tarnReqOpen(tarnTcpRequest *req, int64_t waitPrevMs, const char *request, int len,
                          uint64_t timeoutMs, tarnReqCallback callback, void *callbackCtx,
                          char *errmsg) {
    if (!req || !request || len < 0)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
    tarnLockEnter(req->lock);
    if (tarnReqFlags(req) & TARN_REQ_BUSY) {
        // A waitPrevMs of 0 or less refuses a busy object at once.
        if (waitPrevMs <= 0) {
            tarnLockLeave(req->lock);
            return tarnFormatError(TARN_DEVICE_BUSY, errmsg, "Device busy", TAG, __LINE__);
        }
        tarnErrorCode rc = waitForPrevious(req, waitPrevMs, errmsg);
        if (rc < 0) {
            tarnLockLeave(req->lock);
            return rc;
        }
    }
    tarnReqSetFlags(req, 0);

    int headerLen, bodyStart;
    // A GET is cut at its first carriage return: header lines after it are dropped and there is no
    // body.
    if (len >= 3 && memcmp(request, "GET", 3) == 0) {
        const char *cr = (const char *)memchr(request, '\r', (size_t)len);
        headerLen = cr ? (int)(cr - request) : len;
        bodyStart = len;
        if (endsWithKeepAliveMarker(request, headerLen)) tarnReqSetFlags(req, TARN_REQ_KEEPALIVE);
    } else {
        int end = -1;
        // Other methods keep the header through the blank line. In "POST /x HTTP/1.1\r\n\r\nabc"
        // end is 16, headerLen 20 and bodyLen 3. Without a blank line the whole text is header.
        for (int i = 0; i + 4 <= len && end < 0; i++)
            if (memcmp(request + i, "\r\n\r\n", 4) == 0) end = i;
        headerLen = end < 0 ? len : end + 4;
        bodyStart = headerLen;
    }
    int bodyLen = len - bodyStart;
    int failed = 0;
    if (bodyLen > 0)
        failed |= ensureCapacity(&req->bodyBuf, &req->bodyCap, bodyLen, bodyLen + bodyLen / 2);
    // HEADER_ROOM leaves space for what the rewrite adds and for the terminator stored below: a
    // header of 200 bytes needs 600 and gets 700.
    failed |= ensureCapacity(&req->headerBuf, &req->headerCap, headerLen + HEADER_ROOM,
                             headerLen + headerLen / 2 + HEADER_ROOM);
    if (failed) {
        tarnLockLeave(req->lock);
        return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);
    }
    // The request needs its own copy because a 401 makes reauthenticate send it again after this
    // call has returned.
    memcpy(req->headerBuf, request, (size_t)headerLen);
    req->headerBuf[headerLen] = 0;
    if (bodyLen > 0) memcpy(req->bodyBuf, request + bodyStart, (size_t)bodyLen);
    req->bodyLen = bodyLen;

    __atomic_store_n(&req->callback, callback, __ATOMIC_RELEASE);
    req->callbackCtx = callbackCtx;
    req->authAttempts = 0;
    req->openTime = req->lastWriteTime = req->lastReadTime = tarnapiTickCount();
    req->timeoutMs = timeoutMs;

    tarnErrorCode rc = req->proto == TARN_URL_PROTO_WS ? tarnWsReqQueue(req, timeoutMs, errmsg)
                                                       : tarnHttpReqSend(req, timeoutMs, errmsg);
    if (rc >= 0) {
        tarnReqSetFlags(req, tarnReqFlags(req) | TARN_REQ_BUSY);
        req->errmsg[0] = 0;
        tarnEventReset(req->finishedEvent);
    } else {
        // Nothing is in flight: the object answers with the failure, not "pending".
        req->status = rc;
        if (errmsg) tarnStrCopy(req->errmsg, sizeof req->errmsg, errmsg, TARN_ERRMSG_SIZE - 1);
        // The callback is dropped uncalled here; the caller learns of the failure from the return
        // value.
        __atomic_store_n(&req->callback, (tarnReqCallback) nullptr, __ATOMIC_RELEASE);
        req->callbackCtx = nullptr;
    }
    tarnLockLeave(req->lock);
    return rc;
}

// Called with the lock held; status 0 only.
static tarnErrorCode checkTimeout(tarnTcpRequest *req, char *errmsg) {
    if (req->timeoutMs == 0 || req->status != 0) return TARN_SUCCESS;
    uint64_t now = tarnapiTickCount();
    uint64_t last = req->lastWriteTime > req->lastReadTime ? req->lastWriteTime : req->lastReadTime;
    // A time-out needs both 5000 ms of silence and more than timeoutMs since the open. With
    // timeoutMs 2000 and the last byte moved at 10 ms, the request survives a check at 3000 ms and
    // fails one at 5010 ms.
    if (now - last < TIMEOUT_QUIET_MS) return TARN_SUCCESS;
    uint64_t elapsed = now - req->openTime;
    if (elapsed <= req->timeoutMs) return TARN_SUCCESS;
    char text[TARN_ERRMSG_SIZE];
    tarnFormat(text, sizeof text, "TCP request took too long (%dms)", (int)elapsed);
    // The socket and BUSY stay as they are until tarnReqClose; tarnTcpMultiSelectReq stops
    // receiving because status is no longer 0.
    req->status = TARN_TIMEOUT;
    tarnFormatError(TARN_TIMEOUT, req->errmsg, text, TAG, __LINE__);
    return tarnFormatError(TARN_TIMEOUT, errmsg, text, TAG, __LINE__);
}

tarnErrorCode tarnReqCheckTimeout(tarnTcpRequest *req, char *errmsg) {
    tarnLockEnter(req->lock);
    tarnErrorCode rc = checkTimeout(req, errmsg);
    tarnLockLeave(req->lock);
    return rc;
}

// Returns 1 once the reply has ended, TARN_SUCCESS while it is running, or the failure code. The
// call itself can turn an overdue request into a timed-out one.
int tarnReqStatus(tarnTcpRequest *req, char *errmsg) {
    tarnLockEnter(req->lock);
    int rc;
    if (req->status == TARN_NO_MORE_DATA) {
        rc = 1;
    } else if (req->status == 0) {
        rc = checkTimeout(req, errmsg);
    } else if (req->status == TARN_UNAUTHORIZED) {
        rc = tarnFormatError(TARN_UNAUTHORIZED, errmsg, "Access denied, authorization required",
                             TAG, __LINE__);
    } else {
        rc = req->status;
        if (errmsg) tarnStrCopy(errmsg, TARN_ERRMSG_SIZE, req->errmsg, TARN_ERRMSG_SIZE - 1);
    }
    tarnLockLeave(req->lock);
    return rc;
}

// Returns the number of bytes taken, 0 while nothing is readable. Bytes left in the buffer can
// still be fetched after the request has ended, and a null dst discards them. With 300 bytes
// waiting and size 200, the first call moves replyPos to 200; the second returns 100 and empties
// the buffer.
int tarnReqRead(tarnTcpRequest *req, uint8_t *dst, int size) {
    tarnLockEnter(req->lock);
    checkTimeout(req, nullptr);
    int n = 0;
    if (req->replyPos >= 0 && size > 0) {
        n = req->replyLen - req->replyPos;
        if (n > size) n = size;
        if (dst && n > 0) memcpy(dst, req->replyBuf + req->replyPos, (size_t)n);
        if (req->replyPos + n >= req->replyLen) {
            // Later bytes are stored from the start of the buffer again.
            req->replyLen = req->replyPos = 0;
            if (req->proto == TARN_URL_PROTO_WS && req->linkState == TARN_REQ_LINK_IDLE)
                req->status = TARN_NO_MORE_DATA;
        } else {
            req->replyPos += n;
        }
    }
    tarnLockLeave(req->lock);
    return n;
}

// Ends a running request, or releases one that finished without a callback. The buffers stay, so
// the object can be opened again.
void tarnReqClose(tarnTcpRequest *req) {
    if (!req) return;
    tarnLockEnter(req->lock);
    if (tarnReqFlags(req) & TARN_REQ_BUSY) {
        if (req->proto == TARN_URL_PROTO_WS)
            tarnWsReqChannelClose(req);
        else
            tarnHttpReqFinish(req, 0);
    }
    tarnReqSetFlags(req, tarnReqFlags(req) & ~TARN_REQ_BUSY);
    tarnLockLeave(req->lock);
    if (req->proto == TARN_URL_PROTO_WS) tarnWsReqDequeue(req);
}

int tarnReqHasPending(tarnHubRecord *hub) {
    if (!hub) return 0;
    if (hub->protocol == TARN_URL_PROTO_WS) return tarnWsHubHasPending(hub);
    // One slot is enough to learn whether there is any request at all.
    tarnTcpRequest *busy[1];
    return tarnHubAsyncRequests(hub, busy, 1) > 0;
}
