// META messages of the channel sub-protocol. Integers travel little-endian; data starts at
// the message type, right after the stream header byte.
#include "transport/tarnws.h"

#include <string.h>

#define ANNOUNCE_MIN 28
#define AUTH_RESULT_MIN 28
#define ERROR_MIN 4
#define ACK_MIN 6

static uint16_t get16(const uint8_t *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
static uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static void put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

int tarnWsParseAnnounce(const uint8_t *data, int length, tarnWsAnnounce *out) {
    if (length < ANNOUNCE_MIN || data[0] != META_ANNOUNCE || data[1] < 1) return 0;
    out->version = data[1];
    out->windowSize = get16(data + 2);
    out->nonce = get32(data + 4);
    // The hub's serial is zero-terminated in its 20 bytes; a hub that fills them all still
    // gets a terminated text of 19 characters.
    memcpy(out->serial, data + 8, TARN_WS_SERIAL_SIZE - 1);
    out->serial[TARN_WS_SERIAL_SIZE - 1] = 0;
    return 1;
}

int tarnWsParseAuthResult(const uint8_t *data, int length, tarnWsAuthResult *out) {
    if (length < AUTH_RESULT_MIN || data[0] != META_AUTH || data[1] < 1) return 0;
    out->version = data[1];
    out->flags = get16(data + 2);
    memcpy(out->proof, data + 8, sizeof out->proof);
    return 1;
}

int tarnWsParseError(const uint8_t *data, int length, uint16_t *code) {
    if (length < ERROR_MIN || data[0] != META_ERROR) return 0;
    *code = get16(data + 2);
    return 1;
}

int tarnWsParseAck(const uint8_t *data, int length, int *channel, uint32_t *count) {
    if (length < ACK_MIN || data[0] != META_ACK) return 0;
    *channel = data[1];
    *count = get32(data + 2);
    return 1;
}

void tarnWsBuildAuth(uint8_t out[TARN_WS_META_AUTH_SIZE], uint8_t version, uint16_t flags,
                     uint32_t nonce, const uint8_t proof[20]) {
    out[0] = META_AUTH;
    out[1] = version;
    put16(out + 2, flags);
    put32(out + 4, nonce);
    if (proof)
        memcpy(out + 8, proof, 20);
    else
        memset(out + 8, 0, 20);
}
