// The link's receive side on any bytes a hub could send. The first input byte picks the
// target:
//   0: the frame parser and the reassembly alone, frame after frame;
//   1: the check of an upgrade reply header;
//   2: the whole receive path of a link (upgrade reply, frames, control frames, messages),
//      in pieces whose sizes the following bytes choose.
#include "core/tarncontext.h"
#include "core/tarnhub.h"
#include "transport/tarnws.h"

#include <stdlib.h>
#include <string.h>

namespace {

int discard(void *, const uint8_t *, int length, char *) {
    return length;
}

tarnHubRecord *freshHub() {
    static int runs;
    static tarnHubRecord *hub;
    if (runs++ % 4096 == 0 || !tarnContextGet()) {
        if (hub) tarnHubDestroy(hub);
        hub = nullptr;
        tarnapiStopAPI();
        tarnapiStartAPI(nullptr);
        if (tarnHubCreate("ws://127.0.0.1:9", &hub, nullptr) < 0) abort();
        hub->ws->write = discard;
    }
    tarnFifoClear(&hub->ws->rxFifo);
    return hub;
}

void framesAlone(const uint8_t *data, size_t size) {
    static tarnWsMessage msg;
    tarnWsMessageReset(&msg);
    size_t pos = 0;
    while (pos < size) {
        tarnWsFrameHeader h;
        int rc = tarnWsParseFrameHeader(data + pos, (int)(size - pos), &h, nullptr);
        if (rc <= 0) break;
        if (h.payloadLength > TARN_WS_PAYLOAD_MAX || pos + h.headerLength + h.payloadLength > size)
            abort();
        uint8_t payload[TARN_WS_PAYLOAD_MAX];
        memcpy(payload, data + pos + h.headerLength, (size_t)h.payloadLength);
        if (h.masked) tarnWsMask(payload, h.payloadLength, h.mask);
        int op = h.first & 0x0F;
        if (op == TARN_WS_OP_BINARY || op == TARN_WS_OP_CONTINUATION) {
            rc = tarnWsAssemble(&msg, &h, payload, nullptr);
            if (msg.length < 0 || msg.length > TARN_WS_MESSAGE_SIZE) abort();
            if (rc == 1) {
                if (msg.length == 0) abort();
                msg.length = 0;
            }
        }
        pos += (size_t)(h.headerLength + h.payloadLength);
    }
}

void upgradeReply(const uint8_t *data, size_t size) {
    static const char key[] = "dGhlIHNhbXBsZSBub25jZQ==";
    int permanent = 0;
    char errmsg[TARN_ERRMSG_SIZE];
    tarnWsCheckUpgradeReply((const char *)data, (int)size, key, 24, &permanent, errmsg);
}

void receivePath(const uint8_t *data, size_t size) {
    tarnHubRecord *hub = freshHub();
    tarnWsLink *link = hub->ws;
    static tarnWsMessage msg;
    tarnWsMessageReset(&msg);
    strcpy(link->key, "dGhlIHNhbXBsZSBub25jZQ==");
    link->keyLen = 24;
    link->lastAttemptTime = tarnapiTickCount();
    tarnWsSetLinkState(link, size > 0 && (data[0] & 1) ? WS_UPGRADING : WS_UPGRADED);
    size_t pos = size > 0 ? 1 : 0;
    while (pos < size) {
        size_t piece = 1 + data[pos++] % 160;
        if (piece > size - pos) piece = size - pos;
        if (tarnFifoPush(&link->rxFifo, data + pos, (int)piece) != (int)piece) abort();
        pos += piece;
        int permanent = 0;
        char errmsg[TARN_ERRMSG_SIZE];
        if (tarnWsProcessReceived(hub, &msg, &permanent, errmsg) < 0) break;
        // Once upgraded, what stays behind is less than one frame.
        int state = tarnWsLinkState(link);
        if (state != WS_UPGRADING && state != WS_CLOSED &&
            tarnFifoLength(&link->rxFifo) >= TARN_WS_FRAME_MAX)
            abort();
        if (tarnFifoFreeSpace(&link->rxFifo) < 160) break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
    case 0:
        framesAlone(data + 1, size - 1);
        break;
    case 1:
        upgradeReply(data + 1, size - 1);
        break;
    default:
        receivePath(data + 1, size - 1);
        break;
    }
    return 0;
}
