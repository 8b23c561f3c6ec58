// Reassembly of a message from its frames.
//
// Hubs send the fragments of a message as binary frames (0x02 ... 0x02, then 0x82); RFC 6455
// peers send the fragments after the first as continuation frames (0x00 ... then 0x80). Both
// are taken. The stream type is read from the first fragment only: later fragments start at
// an arbitrary byte of the message.
#include "transport/tarnws.h"

#include "core/tarndebug.h"
#include "core/tarnerror.h"

#include <string.h>

void tarnWsMessageReset(tarnWsMessage *msg) {
    msg->length = 0;
    msg->inProgress = 0;
    msg->dropping = 0;
}

int tarnWsAssemble(tarnWsMessage *msg, const tarnWsFrameHeader *frame, const uint8_t *payload,
                   char *errmsg) {
    uint8_t first = frame->first;
    int length = frame->payloadLength;
    int opcode = first & 0x0F;
    int final = (first & TARN_WS_FIN) != 0;

    if (opcode == TARN_WS_OP_CONTINUATION && !msg->inProgress) {
        tarnDebugLog(TARN_WS_TAG, __LINE__, "unhandled packet:%x%x\n", first,
                     (frame->masked ? 0x80 : 0) | length);
        return 0;
    }
    if (!msg->inProgress) {
        msg->length = 0;
        msg->dropping = 0;
        if (!final && length > 0 && (payload[0] >> 3) == META) {
            tarnDebugLog(TARN_WS_TAG, __LINE__, "Warning:fragmented META\n");
            msg->dropping = 1;
        }
    }

    if (!msg->dropping) {
        if (length > TARN_WS_MESSAGE_SIZE - msg->length) {
            tarnWsMessageReset(msg);
            return tarnFormatError(TARN_IO_ERROR, errmsg, "WebSocket message too long", TARN_WS_TAG,
                                   __LINE__);
        }
        if (length > 0) memcpy(msg->data + msg->length, payload, (size_t)length);
        msg->length += length;
    }

    if (!final) {
        msg->inProgress = 1;
        return 0;
    }
    int complete = !msg->dropping && msg->length > 0;
    msg->inProgress = 0;
    msg->dropping = 0;
    if (!complete) msg->length = 0;
    return complete;
}
