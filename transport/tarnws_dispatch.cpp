// Dispatch of the messages that arrive on a hub's link, by their stream header byte.
#include "transport/tarnws.h"

#include "core/tarndebug.h"
#include "core/tarnerror.h"
#include "core/tarnhub.h"
#include "core/tarnmemory.h"
#include "transport/tarntcp.h"
#include "transport/tarnws_request.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

// The same text as a debug line and as the message of the failure.
static tarnErrorCode failWith(char *errmsg, int line, const char *format, ...)
    TARN_PRINTF_LIKE(3, 4);
// The caller passes its own __LINE__, so the debug line points to the place of the failure and not
// to this helper. The result is TARN_IO_ERROR, which ends the connection when tarnWsProcessMessage
// returns it.
static tarnErrorCode failWith(char *errmsg, int line, const char *format, ...) {
    char text[TARN_ERRMSG_SIZE];
    va_list args;
    va_start(args, format);
    tarnFormatV(text, sizeof text, format, args);
    va_end(args);
    tarnDebugLog(TARN_WS_TAG, line, "%s", text);
    return tarnFormatError(TARN_IO_ERROR, errmsg, text, nullptr, 0);
}

static void deliverNotifications(tarnHubRecord *hub, const uint8_t *data, int length) {
    tarnFifo *fifo = &hub->notify.fifo;
    // A message may hold more than the buffer has room for: what does not fit waits until
    // the decoder has consumed lines.
    while (length > 0) {
        // With 100 bytes free and 250 to deliver, the first pass pushes 100, the decoder then
        // frees room, and later passes push the remaining 150 in order.
        int take = tarnFifoFreeSpace(fifo);
        if (take > length) take = length;
        if (take > 0) {
            tarnFifoPush(fifo, data, take);
            data += take;
            length -= take;
        }
        int decoded = 0;
        while (tarnDecodeNotification(hub)) decoded = 1;
        if (take == 0 && !decoded) break; // the decoder empties a full buffer, so never here
    }
}

// The caller holds the request's lock, as the buffer, its length and lastReadTime change together.
// Empty data returns early and leaves lastReadTime as it was.
static tarnErrorCode appendReply(tarnTcpRequest *req, const uint8_t *data, int length,
                                 char *errmsg) {
    if (length <= 0) return 0;
    if (length > req->replyCap - req->replyLen) {
        // Capacity starts at 1500 and doubles until the data fits: with 1400 bytes stored and 2000
        // arriving, 1500 and 3000 are too small and 6000 is taken.
        int cap = req->replyCap > 0 ? req->replyCap : 1500;
        while (cap - req->replyLen < length) cap *= 2;
        uint8_t *grown = (uint8_t *)realloc(req->replyBuf, (size_t)cap);
        // When realloc fails the old block stays valid and still belongs to the request, so
        // replyBuf is assigned only after this check.
        if (!grown) return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TARN_WS_TAG, __LINE__);
        req->replyBuf = grown;
        req->replyCap = cap;
    }
    memcpy(req->replyBuf + req->replyLen, data, (size_t)length);
    req->replyLen += length;
    req->lastReadTime = tarnapiTickCount();
    return 0;
}

// The request a frame of the channel is for: the first one that is not idle, marked as the
// one the link thread works on. The caller holds the channel lock and releases it before it
// takes the request's; *empty tells why there is none.
static tarnTcpRequest *currentRequest(tarnWsChannel *channel, int *empty) {
    *empty = channel->queue == nullptr;
    for (tarnTcpRequest *r = channel->queue; r; r = r->next) {
        // Requests in REQ_LINK_CLOSING count too, because the hub's remaining data and its close
        // still have to reach them.
        if (tarnWsReqLinkState(r) != REQ_LINK_IDLE) {
            // Pinning has to happen under the channel lock. Otherwise the owner could unlink and
            // free the request between the search and the moment its own lock is taken.
            tarnWsPin(channel, r);
            return r;
        }
    }
    return nullptr;
}

// Although the text speaks of a dropped frame, the result is an error, and so the whole connection
// ends.
static tarnErrorCode dropFrame(char *errmsg, int ch, const char *kind, int empty) {
    return empty ? failWith(errmsg, __LINE__, "WS: Drop frame for closed tcpChan %d (%s/empty)\n",
                            ch, kind)
                 : failWith(errmsg, __LINE__, "WS: Drop frame for closed tcpChan %d (%s)\n", ch,
                            kind);
}

// Handles data and synchronous closes. The request stays pinned from currentRequest to
// tarnWsUnpin, and each path in between must reach that unpin, or a caller unlinking the request
// would keep waiting.
static tarnErrorCode tcpFrame(tarnHubRecord *hub, int type, int ch, const uint8_t *data, int length,
                              char *errmsg) {
    const char *kind = type == TCP ? "TCP" : "TCP_CLOSE";
    // Three header bits can name channels 0 to 7 but the table holds four, so this check must come
    // before the indexing.
    if (ch >= TARN_WS_CHANNELS)
        return failWith(errmsg, __LINE__, "WS: Unexpected frame for tcpChan %d (%s)\n", ch, kind);
    tarnWsChannel *channel = &hub->ws->channels[ch];
    tarnLockEnter(channel->lock);
    int empty;
    tarnTcpRequest *req = currentRequest(channel, &empty);
    // Copied under the channel lock, so that the kind of close can be checked without taking the
    // request's lock.
    int asyncId = req ? req->asyncId : 0;
    tarnLockLeave(channel->lock);
    if (!req) return dropFrame(errmsg, ch, kind, empty);

    tarnErrorCode rc = 0;
    if (type == TCP) {
        tarnLockEnter(req->lock);
        rc = appendReply(req, data, length, errmsg);
        tarnLockLeave(req->lock);
    } else if (asyncId != 0) {
        char text[TARN_ERRMSG_SIZE];
        tarnFormat(text, sizeof text,
                   "WS: Synchronous close received instead of async-%d close for tcpchan %d "
                   "(%p)\n",
                   asyncId, ch, (void *)req);
        rc = tarnFormatError(TARN_IO_ERROR, errmsg, text, nullptr, 0);
    } else {
        tarnLockEnter(req->lock);
        // A request already in REQ_LINK_CLOSING gets no answer here; only one that is still open
        // does.
        if (tarnWsReqLinkState(req) == REQ_LINK_OPEN) {
            // The hub closed first: answer its close.
            char why[TARN_ERRMSG_SIZE];
            int sent = tarnWsSendFrame(hub, TCP_CLOSE, ch, nullptr, 0, why);
            // A failed answer is only logged: the reply has arrived, so the request still
            // completes.
            if (sent < 0) {
                char name[TARN_HUB_NAME_SIZE];
                tarnMaskUrlPassword(hub->name, name, sizeof name);
                tarnDebugLog(TARN_WS_TAG, __LINE__,
                             "WS: req(%s:%p) unable to ack remote close (%d/%s)\n", name,
                             (void *)req, sent, why);
            }
            tarnWsReqSetClosePending(req, 0);
        }
        tarnWsReqSetLinkState(req, REQ_LINK_IDLE);
        // A close may carry the last reply bytes. They are stored before finishedEvent is set, so
        // a woken waiter finds the reply complete.
        rc = appendReply(req, data, length, errmsg);
        tarnEventSet(req->finishedEvent);
        tarnLockLeave(req->lock);
    }
    tarnWsUnpin(channel);
    return rc;
}

// Ends an asynchronous request: it checks the signature, stores the last bytes, runs the callback,
// and takes the request off the queue before freeing it. It needs a length of at least 1, which
// tarnWsProcessMessage ensures.
static tarnErrorCode asyncClose(tarnHubRecord *hub, int ch, const uint8_t *message, int length,
                                char *errmsg) {
    if (ch >= TARN_WS_CHANNELS)
        return failWith(errmsg, __LINE__, "WS: Unexpected frame for tcpChan %d (TCP_ASYNCCLOSE)\n",
                        ch);
    tarnWsChannel *channel = &hub->ws->channels[ch];
    tarnLockEnter(channel->lock);
    int empty;
    tarnTcpRequest *req = currentRequest(channel, &empty);
    int asyncId = req ? req->asyncId : 0;
    tarnLockLeave(channel->lock);
    if (!req) return dropFrame(errmsg, ch, "TCP_ASYNCCLOSE", empty);

    // The signature is the message's last byte. A message of the header byte alone carries
    // none, and a synchronous request (identifier 0) never takes an asynchronous close: the
    // link would release a request that its caller still owns.
    int last = message[length - 1];
    if (length < 2 || asyncId == 0 || last != asyncId) {
        tarnWsUnpin(channel);
        char text[TARN_ERRMSG_SIZE];
        tarnFormat(text, sizeof text,
                   "WS: Incorrect async-close signature on tcpChan %d %p (%d:%d)\n", ch,
                   (void *)req, asyncId, last);
        return tarnFormatError(TARN_IO_ERROR, errmsg, text, nullptr, 0);
    }
    tarnLockEnter(req->lock);
    // The request must be idle before tarnWsCloseRequest runs. For one still open that call may
    // wait for the hub's close, which this same thread would have to read.
    tarnWsReqSetLinkState(req, REQ_LINK_IDLE);
    // Leaves out the header byte and the signature: for the bytes 0x48, 'O', 'K', 48 the length is
    // 4 and the two bytes "OK" are appended.
    tarnErrorCode rc = appendReply(req, message + 1, length - 2, errmsg);
    // TARN_NO_MORE_DATA marks a reply that ended normally; a failed append replaces it, so the
    // callback does not take a cut reply for a full one.
    req->status = rc < 0 ? rc : TARN_NO_MORE_DATA;
    if (rc < 0) tarnStrCopy(req->errmsg, sizeof req->errmsg, errmsg ? errmsg : "", 255);
    tarnWsCloseRequest(req);
    tarnLockLeave(req->lock);
    tarnEventSet(req->finishedEvent);
    tarnLockEnter(channel->lock);
    // Leaving the queue and clearing inUse under one hold of the lock means that the channel no
    // longer refers to the request when it is freed.
    tarnWsRemoveFromQueue(channel, req);
    channel->inUse = nullptr;
    tarnLockLeave(channel->lock);
    // An asynchronous request belongs to the link once queued.
    tarnReqFree(req);
    return rc;
}

// Malformed messages and unknown kinds return 0, so they do not disturb the link. The handlers
// receive data with its kind byte still in front.
static tarnErrorCode metaMessage(tarnHubRecord *hub, const uint8_t *data, int length,
                                 char *errmsg) {
    if (length < 1) return 0;
    tarnWsLink *link = hub->ws;
    switch (data[0]) {
    case META_ANNOUNCE:
        return tarnWsHandleAnnounce(hub, data, length, errmsg);
    case META_AUTH:
        return tarnWsHandleAuthResult(hub, data, length, errmsg);
    case META_ERROR: {
        uint16_t code;
        if (!tarnWsParseError(data, length, &code)) return 0;
        // Code 401 gets its own result, so callers can tell refused credentials from other errors
        // reported by the hub.
        if (code == 401)
            return tarnFormatError(TARN_UNAUTHORIZED, errmsg, "Unauthorized access", TARN_WS_TAG,
                                   __LINE__);
        char text[TARN_ERRMSG_SIZE];
        tarnFormat(text, sizeof text, "Remote hub closed connection with error %d", code);
        return tarnFormatError(TARN_IO_ERROR, errmsg, text, nullptr, 0);
    }
    case META_ACK: {
        int ch;
        uint32_t count;
        if (!tarnWsParseAck(data, length, &ch, &count) || ch >= TARN_WS_CHANNELS) return 0;
        tarnWsChannel *channel = &link->channels[ch];
        tarnLockEnter(channel->lock);
        // The count goes to the channel's upload counters, not to a request. It is applied only
        // while some request is open, so a late acknowledgement with none open changes nothing.
        tarnTcpRequest *req = channel->queue;
        while (req && tarnWsReqLinkState(req) != REQ_LINK_OPEN) req = req->next;
        if (req) tarnWsFlowAck(link, channel, count, tarnapiTickCount());
        tarnLockLeave(channel->lock);
        return 0;
    }
    default:
        return 0;
    }
}

tarnErrorCode tarnWsProcessMessage(tarnHubRecord *hub, const uint8_t *message, int length,
                                   char *errmsg) {
    if (length < 1) return 0;
    // The byte 0x11 gives type 2 and channel 1, a TCP_CLOSE on channel 1.
    int type = message[0] >> 3;
    int ch = message[0] & 7;
    const uint8_t *data = message + 1;
    int dataLength = length - 1;
    switch (type) {
    case 0:
        return 0;
    case NOTIFICATION:
        if (dataLength > 0) deliverNotifications(hub, data, dataLength);
        return 0;
    case TCP:
    case TCP_CLOSE:
        return tcpFrame(hub, type, ch, data, dataLength, errmsg);
    case TCP_ASYNCCLOSE:
        // Gets the whole message instead of data, because asyncClose counts its length from the
        // header byte when it looks for the signature.
        return asyncClose(hub, ch, message, length, errmsg);
    case META:
        return metaMessage(hub, data, dataLength, errmsg);
    default:
        // An unknown type is logged and skipped, and the connection goes on.
        tarnDebugLog(TARN_WS_TAG, __LINE__, "Invalid WS stream type (%d)\n", type);
        return 0;
    }
}
