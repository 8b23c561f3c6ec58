// SHA-1 (FIPS 180-1, RFC 3174), for the WebSocket accept value and the link's proofs.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define TARN_SHA1_SIZE 20

// One running digest; owned by the caller, so several threads can hash at once.
typedef struct {
    uint32_t state[5];
    uint64_t length; // bytes hashed so far
    uint8_t buffer[64];
} tarnSHA1Context;

void tarnSHA1Init(tarnSHA1Context *ctx);
void tarnSHA1Update(tarnSHA1Context *ctx, const void *data, size_t len);
// Writes the 20-byte digest and clears the context.
void tarnSHA1Final(tarnSHA1Context *ctx, uint8_t digest[TARN_SHA1_SIZE]);

// The digest of the characters of a zero-terminated text.
void tarnSHA1(const char *text, uint8_t digest[TARN_SHA1_SIZE]);
