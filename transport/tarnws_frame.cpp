// RFC 6455 frame headers as the link uses them: a 7-bit payload length only, a masking key
// on every frame the library sends.
#include "transport/tarnws.h"

#include "core/tarnerror.h"
#include "platform/random.h"

#include <string.h>

int tarnWsParseFrameHeader(const uint8_t *bytes, int available, tarnWsFrameHeader *out,
                           char *errmsg) {
    if (available < 2) return 0;
    int length = bytes[1] & 0x7F;
    if (length > TARN_WS_PAYLOAD_MAX)
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Unsupported long WebSocket frame",
                               TARN_WS_TAG, __LINE__);
    int masked = (bytes[1] & 0x80) != 0;
    int headerLength = masked ? 6 : 2;
    if (available < headerLength + length) return 0;
    out->first = bytes[0];
    out->masked = masked;
    if (masked)
        memcpy(out->mask, bytes + 2, 4);
    else
        memset(out->mask, 0, 4);
    out->headerLength = headerLength;
    out->payloadLength = length;
    return 1;
}

void tarnWsMask(uint8_t *bytes, int length, const uint8_t key[4]) {
    for (int i = 0; i < length; i++) bytes[i] ^= key[i & 3];
}

void tarnWsMaskKey(uint32_t r, uint8_t key[4]) {
    key[0] = (uint8_t)(r >> 16);
    key[1] = (uint8_t)(r >> 24);
    key[2] = (uint8_t)r;
    key[3] = (uint8_t)(r >> 8);
}

int tarnWsBuildFrame(uint8_t first, const uint8_t *payload, int length,
                     uint8_t out[TARN_WS_FRAME_MAX], char *errmsg) {
    if (length < 0 || length > TARN_WS_PAYLOAD_MAX || (length > 0 && !payload))
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TARN_WS_TAG, __LINE__);
    // A predictable key would let a peer that controls the payload shape the masked bytes,
    // which is what masking is there to prevent.
    uint32_t r;
    if (tarnSecureRandom(&r, sizeof r) != 0)
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Unable to draw a random number", TARN_WS_TAG,
                               __LINE__);
    out[0] = first;
    out[1] = (uint8_t)(0x80 | length);
    tarnWsMaskKey(r, out + 2);
    if (length > 0) memcpy(out + 6, payload, (size_t)length);
    tarnWsMask(out + 6, length, out + 2);
    return 6 + length;
}
