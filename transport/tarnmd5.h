// MD5 (RFC 1321), as the Digest authentication and the WebSocket key need it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define TARN_MD5_SIZE 16

// One running digest; owned by the caller, so several threads can hash at once.
typedef struct {
    uint32_t state[4];
    uint64_t length; // bytes hashed so far
    uint8_t buffer[64];
} tarnMD5Context;

void tarnMD5Init(tarnMD5Context *ctx);
void tarnMD5Update(tarnMD5Context *ctx, const void *data, size_t len);
// Writes the 16-byte digest and clears the context.
void tarnMD5Final(tarnMD5Context *ctx, uint8_t digest[TARN_MD5_SIZE]);
