// Requests on the link's channels: queueing by callers, their close, and their end when the
// link fails.
#include "transport/tarnws.h"

#include "core/tarndebug.h"
#include "core/tarnerror.h"
#include "core/tarnhub.h"
#include "core/tarnmemory.h"
#include "platform/thread.h"
#include "transport/tarntcp.h"
#include "transport/tarnws_request.h"

#include <stdlib.h>
#include <string.h>

#define CLOSE_WAIT_MS 5000
#define FULL_QUEUE_PAUSE_MS 100

// What goes out on the channel: the stored header and the body, or a request without body as
// its stored lines ended by one blank line.
static tarnErrorCode buildSendBuffer(tarnTcpRequest *req, char *errmsg) {
    int headerLength = req->headerBuf ? (int)strlen(req->headerBuf) : 0;
    int bodyLength = req->bodyBuf ? req->bodyLen : 0;
    if (bodyLength <= 0) {
        while (headerLength > 0 && (req->headerBuf[headerLength - 1] == '\r' ||
                                    req->headerBuf[headerLength - 1] == '\n'))
            headerLength--;
        bodyLength = 0;
    }
    int total = headerLength + bodyLength + (bodyLength ? 0 : 4);
    uint8_t *buffer = (uint8_t *)malloc((size_t)(total > 0 ? total : 1));
    if (!buffer) return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TARN_WS_TAG, __LINE__);
    if (headerLength) memcpy(buffer, req->headerBuf, (size_t)headerLength);
    if (bodyLength)
        memcpy(buffer + headerLength, req->bodyBuf, (size_t)bodyLength);
    else
        memcpy(buffer + headerLength, "\r\n\r\n", 4);
    free(req->sendBuf);
    req->sendBuf = buffer;
    req->sendTotal = total;
    return 0;
}

static int queueLength(const tarnWsChannel *channel) {
    int n = 0;
    for (tarnTcpRequest *r = channel->queue; r; r = r->next) n++;
    return n;
}

static tarnErrorCode refuse(tarnTcpRequest *req, tarnErrorCode code, char *errmsg, const char *text,
                            int line) {
    tarnWsReqSetLinkState(req, REQ_LINK_IDLE);
    req->channel = -1; // in no queue
    return tarnFormatError(code, errmsg, text, TARN_WS_TAG, line);
}

tarnErrorCode tarnWsQueueRequest(tarnTcpRequest *req, uint64_t timeoutMs, char *errmsg) {
    tarnHubRecord *hub = req->hub;
    tarnWsLink *link = hub ? hub->ws : nullptr;
    if (!link) return refuse(req, TARN_IO_ERROR, errmsg, "Hub is not ready (WebSocket)", __LINE__);

    tarnWsReqSetClosePending(req, 0);
    req->channel = 0;
    req->asyncId = 0;
    req->next = nullptr;
    req->sendDone = 0;
    req->firstSendTime = req->lastSendTime = 0;
    req->replyPos = 0;
    req->replyLen = 0;
    req->status = 0;
    tarnErrorCode rc = buildSendBuffer(req, errmsg);
    if (rc < 0) {
        req->channel = -1;
        return rc;
    }
    tarnWsReqSetLinkState(req, REQ_LINK_OPEN);

    // A request without time-out still gives up on a queue that stays full.
    uint64_t deadline = tarnapiTickCount() + (timeoutMs ? timeoutMs : tarnNetworkTimeoutMs());
    tarnWsChannel *channel = &link->channels[0];
    int wasFull = 0;
    for (;;) {
        if (tarnapiTickCount() >= deadline)
            return refuse(req, TARN_IO_ERROR, errmsg, "Unable to queue request (WebSocket)",
                          __LINE__);
        if (tarnWsLinkState(link) != WS_READY)
            return refuse(req, TARN_IO_ERROR, errmsg, "Hub is not ready (WebSocket)", __LINE__);
        if (wasFull) tarnSleepMs(FULL_QUEUE_PAUSE_MS);
        tarnLockEnter(channel->lock);
        if (queueLength(channel) <= TARN_WS_QUEUE_APPEND_MAX) {
            if (req->callback) {
                tarnLockEnter(hub->lock);
                req->asyncId = tarnWsNextAsyncId(link);
                tarnLockLeave(hub->lock);
            }
            tarnTcpRequest **tail = &channel->queue;
            while (*tail) tail = &(*tail)->next;
            *tail = req;
            tarnLockLeave(channel->lock);
            break;
        }
        tarnLockLeave(channel->lock);
        // The link thread drains the queue: it must not wait for itself (a log pull that it
        // starts between two messages).
        if (tarnWsIsLinkThread(hub))
            return refuse(req, TARN_IO_ERROR, errmsg, "Unable to queue request (WebSocket)",
                          __LINE__);
        wasFull = 1;
    }

    req->lastWriteTime = tarnapiTickCount();
    // The wake-up only hurries the thread, which looks at the queue at least once a second.
    // A request that is queued stays queued: taking it back out here could race with the
    // thread, which may be about to send it.
    char why[TARN_ERRMSG_SIZE];
    if (tarnWakeUpSocketSignal(&hub->wakeUp, 2, why) < 0)
        tarnDebugLog(TARN_WS_TAG, __LINE__, "WebSocket wake-up failed (%s)\n", why);
    return 0;
}

void tarnWsCloseRequest(tarnTcpRequest *req) {
    if (req->callback) {
        tarnErrorCode status = req->status == TARN_NO_MORE_DATA ? 0 : req->status;
        tarnReqCallback callback = req->callback;
        req->callback = nullptr;
        int from = req->replyPos > 0 ? req->replyPos : 0;
        callback(req->callbackCtx, req->replyBuf + from, req->replyLen - from, status,
                 status ? req->errmsg : "");
    }
    if (req->firstSendTime != 0 && tarnWsReqLinkState(req) == REQ_LINK_OPEN) {
        tarnWsReqSetClosePending(req, 1);
        tarnHubRecord *hub = req->hub;
        // The thread sends the close on its next turn; waking it saves up to a second.
        char ignored[TARN_ERRMSG_SIZE];
        tarnWakeUpSocketSignal(&hub->wakeUp, 2, ignored);
        tarnLockLeave(req->lock);
        int acknowledged = tarnEventWait(req->finishedEvent, CLOSE_WAIT_MS);
        tarnLockEnter(req->lock);
        if (!acknowledged) {
            char name[TARN_HUB_NAME_SIZE];
            tarnMaskUrlPassword(hub->name, name, sizeof name);
            tarnDebugLog(TARN_WS_TAG, __LINE__, "hub(%s) websocket close without ack\n", name);
        }
    }
    tarnWsReqSetLinkState(req, REQ_LINK_IDLE);
    tarnWsReqSetClosePending(req, 0);
}

void tarnWsUnlinkRequest(tarnTcpRequest *req) {
    tarnWsLink *link = req->hub ? req->hub->ws : nullptr;
    // A request that never went into a queue has no send buffer yet.
    if (!link || !req->sendBuf || req->channel < 0 || req->channel >= TARN_WS_CHANNELS) return;
    tarnWsChannel *channel = &link->channels[req->channel];
    tarnLockEnter(channel->lock);
    // The caller frees the request next: the link thread must be done with it. It lets go
    // right after it signals the request's end, which is what woke most callers.
    for (int turns = 0; channel->inUse == req; turns++) {
        tarnLockLeave(channel->lock);
        if (turns < 1000)
            tarnYield();
        else
            tarnSleepMs(1);
        tarnLockEnter(channel->lock);
    }
    int found = tarnWsRemoveFromQueue(channel, req);
    tarnLockLeave(channel->lock);
    if (!found) tarnAssertFailed(TARN_WS_TAG, __LINE__);
    req->channel = -1;
}

int tarnWsHasPending(tarnHubRecord *hub) {
    tarnWsLink *link = hub->ws;
    if (!link) return 0;
    int pending = 0;
    for (int i = 0; i < TARN_WS_CHANNELS && !pending; i++) {
        tarnWsChannel *channel = &link->channels[i];
        tarnLockEnter(channel->lock);
        for (tarnTcpRequest *r = channel->queue; r && !pending; r = r->next)
            pending = tarnWsReqLinkState(r) != REQ_LINK_IDLE;
        tarnLockLeave(channel->lock);
    }
    return pending;
}

void tarnWsEndRequests(tarnHubRecord *hub, tarnErrorCode status, const char *errmsg) {
    tarnWsLink *link = hub->ws;
    if (!link) return;
    // A request still open when its link ends has a cut reply, whatever ended the link: a
    // close by the hub ("no more data") or the watchdog (no error) must not pass for the
    // normal end of the reply.
    char text[TARN_ERRMSG_SIZE];
    if (status == 0) {
        status = TARN_TIMEOUT;
        tarnFormatError(TARN_TIMEOUT, text, nullptr, TARN_WS_TAG, __LINE__);
    } else {
        tarnStrCopy(text, sizeof text, errmsg ? errmsg : "", TARN_ERRMSG_SIZE - 1);
        if (status == TARN_NO_MORE_DATA) status = TARN_IO_ERROR;
    }
    for (int i = 0; i < TARN_WS_CHANNELS; i++) {
        tarnWsChannel *channel = &link->channels[i];
        // One request at a time, the first that is not idle: each one ended becomes idle or
        // leaves the queue, and the channel lock is not held while its lock is taken.
        for (;;) {
            tarnLockEnter(channel->lock);
            tarnTcpRequest *req = channel->queue;
            while (req && tarnWsReqLinkState(req) == REQ_LINK_IDLE) req = req->next;
            if (req) tarnWsPin(channel, req);
            tarnLockLeave(channel->lock);
            if (!req) break;

            tarnLockEnter(req->lock);
            req->status = status;
            tarnStrCopy(req->errmsg, sizeof req->errmsg, text, TARN_ERRMSG_SIZE - 1);
            tarnWsReqSetLinkState(req, REQ_LINK_IDLE);
            tarnWsReqSetClosePending(req, 0);
            int async = req->asyncId != 0;
            // Nobody waits for an asynchronous request: its callback is the only way the
            // failure is heard, and the link owns it.
            if (async) tarnWsCloseRequest(req);
            tarnLockLeave(req->lock);
            tarnEventSet(req->finishedEvent);

            tarnLockEnter(channel->lock);
            if (async) tarnWsRemoveFromQueue(channel, req);
            channel->inUse = nullptr;
            tarnLockLeave(channel->lock);
            if (async) tarnReqFree(req);
        }
    }
}
