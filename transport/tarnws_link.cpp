// The link record of a WebSocket hub and the writing of its frames.
#include "transport/tarnws.h"

#include "core/tarndebug.h"
#include "core/tarnerror.h"
#include "core/tarnhub.h"
#include "transport/tarntcp.h"

#include <stdlib.h>
#include <string.h>

// Creates and tears down the link record kept in hub->ws, hands out identifiers for asynchronous
// requests and turns payloads into frames on the wire. Data passes from tarnWsSendFrame, which
// puts the stream header byte in front, to tarnWsSendControl, which builds the frame, and on to
// writeBytes. The send functions use hub->ws unchecked, so creation must have succeeded first. A
// failed creation releases what it made and leaves hub->ws as it was.
tarnErrorCode tarnWsLinkCreate(tarnHubRecord *hub, char *errmsg) {
    tarnWsLink *link = (tarnWsLink *)calloc(1, sizeof *link);
    if (!link) return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TARN_WS_TAG, __LINE__);
    int ok = tarnFifoInit(&link->rxFifo, TARN_WS_RX_SIZE) == 0;
    for (int i = 0; i < TARN_WS_CHANNELS && ok; i++) {
        link->channels[i].lock = tarnLockCreate();
        ok = link->channels[i].lock != nullptr;
    }
    if (!ok) {
        tarnFifoFree(&link->rxFifo);
        // calloc left null the locks that were never reached, so the whole array can be walked.
        for (int i = 0; i < TARN_WS_CHANNELS; i++)
            if (link->channels[i].lock) tarnLockDestroy(link->channels[i].lock);
        free(link);
        return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TARN_WS_TAG, __LINE__);
    }
    link->state = WS_CLOSED;
    link->socket = TARN_NO_SOCKET;
    link->userRef = link->passRef = TARN_INVALID_REF;
    link->nextAsyncId = TARN_WS_ASYNC_ID_FIRST;
    link->lastRecvTime = tarnapiTickCount();
    link->retryDelayMs = TARN_WS_RETRY_FIRST_MS;
    hub->ws = link;
    return 0;
}

void tarnWsLinkFree(tarnHubRecord *hub) {
    tarnWsLink *link = hub->ws;
    if (!link) return;
    char errmsg[TARN_ERRMSG_SIZE];
    tarnFormatError(TARN_IO_ERROR, errmsg, "WebSocket link closed", TARN_WS_TAG, __LINE__);
    // Ending the requests takes the channel locks and goes through hub->ws, so it comes before
    // both are torn down.
    tarnWsEndRequests(hub, TARN_IO_ERROR, errmsg);
    if (link->socket != TARN_NO_SOCKET) tarnSocketClose(link->socket);
    tarnFifoFree(&link->rxFifo);
    for (int i = 0; i < TARN_WS_CHANNELS; i++) tarnLockDestroy(link->channels[i].lock);
    free(link);
    hub->ws = nullptr;
}

int tarnWsNextAsyncId(tarnWsLink *link) {
    uint32_t id = link->nextAsyncId;
    // An identifier outside the range starts over at the first; after the last is handed out, the
    // next is the first again. tarnWsQueueRequest holds hub->lock around this read and update.
    if (id < TARN_WS_ASYNC_ID_FIRST || id > TARN_WS_ASYNC_ID_LAST) id = TARN_WS_ASYNC_ID_FIRST;
    link->nextAsyncId = id == TARN_WS_ASYNC_ID_LAST ? TARN_WS_ASYNC_ID_FIRST : id + 1;
    return (int)id;
}

static int writeBytes(tarnWsLink *link, const uint8_t *bytes, int length, char *errmsg) {
    // A write hook takes precedence, and no socket is needed then.
    if (link->write) return link->write(link->writeContext, bytes, length, errmsg);
    if (link->socket == TARN_NO_SOCKET)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TARN_WS_TAG, __LINE__);
    return tarnTcpWriteAll(link->socket, bytes, length, errmsg);
}

int tarnWsSendControl(tarnHubRecord *hub, uint8_t first, const uint8_t *payload, int length,
                      char *errmsg) {
    uint8_t frame[TARN_WS_FRAME_MAX];
    int n = tarnWsBuildFrame(first, payload, length, frame, errmsg);
    if (n < 0) return n;
    return writeBytes(hub->ws, frame, n, errmsg);
}

int tarnWsSendFrame(tarnHubRecord *hub, int type, int channel, const uint8_t *data, int length,
                    char *errmsg) {
    if (length < 0 || length > TARN_WS_DATA_MAX) {
        tarnAssertFailed(TARN_WS_TAG, __LINE__);
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TARN_WS_TAG, __LINE__);
    }
    uint8_t payload[TARN_WS_PAYLOAD_MAX];
    // The header byte counts as payload: 10 data bytes travel as 11, and a close without data as
    // 1.
    payload[0] = TARN_WS_HEADER_BYTE(type, channel);
    if (length > 0) memcpy(payload + 1, data, (size_t)length);
    return tarnWsSendControl(hub, TARN_WS_FIN | TARN_WS_OP_BINARY, payload, length + 1, errmsg);
}
