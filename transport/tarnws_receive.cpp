// What the link thread makes of the bytes in rxFifo: first the hub's reply to the upgrade
// request, then frames, whose complete messages go to the sub-protocol.
#include "transport/tarnws.h"

#include "core/tarnapi_requests.h"
#include "core/tarndebug.h"
#include "core/tarnerror.h"
#include "core/tarnhub.h"

#include <string.h>

#define REPLY_HEADER_LIMIT 2044

static const uint8_t closeStatus[2] = {0x03, 0xE8}; // 1000, normal closure

// 1 when the reply was accepted, 0 while it has not fully arrived, or a negative code.
static tarnErrorCode upgradeReply(tarnHubRecord *hub, int *permanent, char *errmsg) {
    tarnWsLink *link = hub->ws;
    tarnFifo *fifo = &link->rxFifo;
    int end = tarnFifoFind(fifo, "\r\n\r\n", 4, 0);
    if (end == TARN_FIFO_NOT_FOUND) {
        // A reply header that fills the buffer without ending can never be read.
        if (tarnFifoFreeSpace(fifo) == 0) {
            *permanent = 1;
            return tarnFormatError(TARN_IO_ERROR, errmsg, "Bad reply header", TARN_WS_TAG,
                                   __LINE__);
        }
        if (tarnapiTickCount() - link->lastAttemptTime > TARN_WS_HANDSHAKE_MS)
            return tarnFormatError(TARN_TIMEOUT, errmsg, "Timeout", TARN_WS_TAG, __LINE__);
        return 0;
    }
    if (end >= REPLY_HEADER_LIMIT) {
        *permanent = 1;
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Bad reply header", TARN_WS_TAG, __LINE__);
    }
    char header[TARN_WS_RX_SIZE];
    int length = tarnFifoPeek(fifo, 0, header, end + 4);
    tarnFifoPop(fifo, nullptr, length);
    tarnErrorCode rc =
        tarnWsCheckUpgradeReply(header, length, link->key, link->keyLen, permanent, errmsg);
    if (rc < 0) return rc;
    tarnWsSetLinkState(link, WS_UPGRADED);
    return 1;
}

// Log pulls that devices behind the hub announced; the core asks only for those with lines
// waiting.
static void pullDeviceLogs(tarnHubRecord *hub) {
    for (int i = 0; i < TARN_INDEX_MAP_SIZE; i++) {
        uint8_t index = __atomic_load_n(&hub->notify.indexMap[i], __ATOMIC_RELAXED);
        if (index == TARN_INDEX_NONE) continue;
        char ignored[TARN_ERRMSG_SIZE];
        tarnDeviceLogPull(index, ignored);
    }
}

static void unhandled(const tarnWsFrameHeader *frame) {
    tarnDebugLog(TARN_WS_TAG, __LINE__, "unhandled packet:%x%x\n", frame->first,
                 (frame->masked ? 0x80 : 0) | frame->payloadLength);
}

// 1 when a frame was consumed, 0 when no whole frame is there, or a negative code.
static tarnErrorCode nextFrame(tarnHubRecord *hub, tarnWsMessage *msg, char *errmsg) {
    tarnWsLink *link = hub->ws;
    uint8_t bytes[TARN_WS_FRAME_MAX];
    int available = tarnFifoPeek(&link->rxFifo, 0, bytes, sizeof bytes);
    tarnWsFrameHeader frame;
    int rc = tarnWsParseFrameHeader(bytes, available, &frame, errmsg);
    if (rc <= 0) return rc;
    tarnFifoPop(&link->rxFifo, nullptr, frame.headerLength + frame.payloadLength);
    uint8_t *payload = bytes + frame.headerLength;
    if (frame.masked) tarnWsMask(payload, frame.payloadLength, frame.mask);

    int opcode = frame.first & 0x0F;
    if (frame.first & 0x70) { // reserved bits: an extension the link never negotiates
        unhandled(&frame);
        return 1;
    }
    if (opcode == TARN_WS_OP_BINARY || opcode == TARN_WS_OP_CONTINUATION) {
        rc = tarnWsAssemble(msg, &frame, payload, errmsg);
        if (rc <= 0) return rc < 0 ? rc : 1;
        pullDeviceLogs(hub);
        rc = tarnWsProcessMessage(hub, msg->data, msg->length, errmsg);
        msg->length = 0;
        return rc < 0 ? rc : 1;
    }
    if (frame.first == (TARN_WS_FIN | TARN_WS_OP_CLOSE)) {
        rc = tarnWsSendControl(hub, TARN_WS_FIN | TARN_WS_OP_CLOSE, closeStatus, sizeof closeStatus,
                               errmsg);
        tarnWsSetLinkState(link, WS_CLOSED);
        if (rc < 0) return rc;
        return tarnFormatError(TARN_NO_MORE_DATA, errmsg, "WebSocket connection close received",
                               TARN_WS_TAG, __LINE__);
    }
    if (frame.first == (TARN_WS_FIN | TARN_WS_OP_PING)) {
        // RFC 6455 peers expect an answer; some close a link whose pings go unanswered.
        rc = tarnWsSendControl(hub, TARN_WS_FIN | TARN_WS_OP_PONG, payload, frame.payloadLength,
                               errmsg);
        return rc < 0 ? rc : 1;
    }
    if (frame.first != (TARN_WS_FIN | TARN_WS_OP_PONG)) unhandled(&frame);
    return 1;
}

tarnErrorCode tarnWsProcessReceived(tarnHubRecord *hub, tarnWsMessage *msg, int *permanent,
                                    char *errmsg) {
    tarnWsLink *link = hub->ws;
    *permanent = 0;
    for (;;) {
        int state = tarnWsLinkState(link);
        tarnErrorCode rc;
        if (state == WS_UPGRADING)
            rc = upgradeReply(hub, permanent, errmsg);
        else if (state == WS_CLOSED)
            return 0;
        else
            rc = nextFrame(hub, msg, errmsg);
        if (rc <= 0) return rc;
    }
}
