// The send pump: moves queued request bytes into frames, channel by channel, after each
// receive step of the link thread.
#include "transport/tarnws.h"

#include "core/tarndebug.h"
#include "core/tarnerror.h"
#include "core/tarnhub.h"
#include "core/tarnmemory.h"
#include "transport/tarntcp.h"
#include "transport/tarnws_request.h"

#include <string.h>

// The request the pump works on next: the first with a close to send or bytes to send.
// Asynchronous requests do not hold the channel; an open synchronous one does, so that the
// requests behind it wait for its reply.
static tarnTcpRequest *pick(tarnWsChannel *channel) {
    for (tarnTcpRequest *r = channel->queue; r; r = r->next) {
        int state = tarnWsReqLinkState(r);
        if (tarnWsReqClosePending(r)) return r;
        if (state == REQ_LINK_OPEN && r->sendDone < r->sendTotal) return r;
        if (r->asyncId != 0 || state == REQ_LINK_IDLE) continue;
        return nullptr;
    }
    return nullptr;
}

// Sends the close the caller asked for. The request lock is held.
static void sendClose(tarnHubRecord *hub, int ch, tarnTcpRequest *req) {
    char why[TARN_ERRMSG_SIZE];
    int rc = tarnWsSendFrame(hub, TCP_CLOSE, ch, nullptr, 0, why);
    if (rc < 0) {
        char name[TARN_HUB_NAME_SIZE];
        tarnMaskUrlPassword(hub->name, name, sizeof name);
        tarnDebugLog(TARN_WS_TAG, __LINE__, "req(%s:%p) unable to ack remote close (%d/%s)\n", name,
                     (void *)req, rc, why);
    }
    tarnWsReqSetClosePending(req, 0);
    if (tarnWsReqLinkState(req) == REQ_LINK_OPEN) {
        tarnWsReqSetLinkState(req, REQ_LINK_CLOSING);
    } else {
        tarnWsReqSetLinkState(req, REQ_LINK_IDLE);
        tarnEventSet(req->finishedEvent);
    }
}

// One chunk of the request at sendDone. The chunk that ends an asynchronous request carries
// its identifier as signature, in a frame of its own when the chunk fills a frame.
static int sendChunk(tarnHubRecord *hub, int ch, tarnTcpRequest *req, int chunk, char *errmsg) {
    const uint8_t *data = req->sendBuf + req->sendDone;
    int ends = req->asyncId != 0 && req->sendDone + chunk == req->sendTotal;
    if (!ends) return tarnWsSendFrame(hub, TCP, ch, data, chunk, errmsg);
    uint8_t signature = (uint8_t)req->asyncId;
    if (chunk == TARN_WS_DATA_MAX) {
        int rc = tarnWsSendFrame(hub, TCP, ch, data, chunk, errmsg);
        if (rc < 0) return rc;
        return tarnWsSendFrame(hub, TCP_ASYNCCLOSE, ch, &signature, 1, errmsg);
    }
    uint8_t last[TARN_WS_DATA_MAX];
    memcpy(last, data, (size_t)chunk);
    last[chunk] = signature;
    return tarnWsSendFrame(hub, TCP_ASYNCCLOSE, ch, last, chunk + 1, errmsg);
}

// Works through one channel, request after request. Each one is found under the channel
// lock and marked as in use, so that no caller can unlink and free it while its bytes go out.
static tarnErrorCode pumpChannel(tarnHubRecord *hub, int ch, uint64_t now, char *errmsg) {
    tarnWsLink *link = hub->ws;
    tarnWsChannel *channel = &link->channels[ch];
    for (;;) {
        tarnLockEnter(channel->lock);
        tarnTcpRequest *req = pick(channel);
        if (req) tarnWsPin(channel, req);
        tarnLockLeave(channel->lock);
        if (!req) return 0;

        tarnLockEnter(req->lock);
        if (tarnWsReqClosePending(req)) {
            sendClose(hub, ch, req);
            tarnLockLeave(req->lock);
            tarnWsUnpin(channel);
            continue;
        }
        tarnErrorCode rc = 0;
        int limit = tarnWsFlowLimit(link, channel, req->sendDone, req->sendTotal, now);
        int sent = 0;
        while (req->sendDone < limit) {
            int chunk = limit - req->sendDone;
            if (chunk > TARN_WS_DATA_MAX) chunk = TARN_WS_DATA_MAX;
            if (req->sendDone == 0) req->firstSendTime = tarnapiTickCount();
            int written = sendChunk(hub, ch, req, chunk, errmsg);
            if (written < 0) {
                rc = written;
                req->status = rc;
                tarnStrCopy(req->errmsg, sizeof req->errmsg, errmsg ? errmsg : "", 255);
                tarnEventSet(req->finishedEvent);
                break;
            }
            req->sendDone += chunk;
            sent += chunk;
            // The request engine's time-out spares a request whose bytes keep moving.
            req->lastSendTime = req->lastWriteTime = tarnapiTickCount();
        }
        int done = rc == 0 && req->sendDone >= req->sendTotal;
        if (rc == 0 && !done) link->nextSendTime = tarnWsFlowNextSendTime(link, sent, now);
        tarnLockLeave(req->lock);
        tarnWsUnpin(channel);
        if (!done) return rc;
    }
}

tarnErrorCode tarnWsSendPump(tarnHubRecord *hub, char *errmsg) {
    tarnWsLink *link = hub->ws;
    if (!link || tarnWsLinkState(link) != WS_READY) return 0;
    // While the hub is being unregistered the thread drains what is queued; the pump goes on
    // with it, or requests queued just before would never finish.
    int hubState = tarnHubLinkState(hub);
    if (hubState != TARN_HUB_LINK_CONNECTED && hubState != TARN_HUB_LINK_CLOSING) return 0;
    uint64_t now = tarnapiTickCount();
    if (link->nextSendTime != 0 && now < link->nextSendTime) return 0;
    for (int ch = 0; ch < TARN_WS_CHANNELS; ch++) {
        tarnErrorCode rc = pumpChannel(hub, ch, now, errmsg);
        if (rc < 0) return rc;
    }
    return 0;
}
