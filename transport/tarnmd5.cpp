/*
 * Computes MD5 as a running digest over input that may arrive in pieces of differing lengths.
 * tarnMD5Update passes whole 64-byte blocks to md5Blocks and keeps the remainder in the context's
 * buffer; tarnMD5Final pads that remainder, hashes the last one or two blocks and writes the state
 * out as the digest. Everything carried between calls is in the context, where the low six bits of
 * length also tell how many bytes wait in buffer. A context must go through tarnMD5Init before its
 * first update.
 */
#include "transport/tarnmd5.h"

#include <string.h>

namespace {

// Built byte by byte, so data needs no alignment and the processor's byte order does not matter:
// 01 02 03 04 gives 0x04030201.
inline uint32_t load32le(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void store32le(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// n must be 1 to 31; with 0 the right shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// The round functions in the forms with the shortest dependency chains: F and G as selects
// written with xor, so that each step adds only one operation after its inputs are ready.
#define TARN_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define TARN_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define TARN_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define TARN_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Gives a = b + rotl(a + f(b, c, d) + m + k, s), all modulo 2^32. It expands to two statements
// without braces, so it cannot be the body of an unbraced if or loop.
#define TARN_MD5_STEP(f, a, b, c, d, m, k, s)                                                      \
    a += f(b, c, d) + (m) + (uint32_t)(k);                                                         \
    a = rotl(a, s) + b

// Reads blocks * 64 bytes from data. The state lives in locals across all blocks and is stored
// once at the end; zero blocks leave it as it was.
void md5Blocks(uint32_t state[4], const uint8_t *data, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; blocks--, data += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; i++) m[i] = load32le(data + 4 * i);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        // Each step changes only its first argument. The argument order turns instead of the
        // values being moved, so after four steps every variable is back in its place. This round
        // takes the message words in order.
        TARN_MD5_STEP(TARN_MD5_F, a, b, c, d, m[0], 0xd76aa478, 7);
        TARN_MD5_STEP(TARN_MD5_F, d, a, b, c, m[1], 0xe8c7b756, 12);
        TARN_MD5_STEP(TARN_MD5_F, c, d, a, b, m[2], 0x242070db, 17);
        TARN_MD5_STEP(TARN_MD5_F, b, c, d, a, m[3], 0xc1bdceee, 22);
        TARN_MD5_STEP(TARN_MD5_F, a, b, c, d, m[4], 0xf57c0faf, 7);
        TARN_MD5_STEP(TARN_MD5_F, d, a, b, c, m[5], 0x4787c62a, 12);
        TARN_MD5_STEP(TARN_MD5_F, c, d, a, b, m[6], 0xa8304613, 17);
        TARN_MD5_STEP(TARN_MD5_F, b, c, d, a, m[7], 0xfd469501, 22);
        TARN_MD5_STEP(TARN_MD5_F, a, b, c, d, m[8], 0x698098d8, 7);
        TARN_MD5_STEP(TARN_MD5_F, d, a, b, c, m[9], 0x8b44f7af, 12);
        TARN_MD5_STEP(TARN_MD5_F, c, d, a, b, m[10], 0xffff5bb1, 17);
        TARN_MD5_STEP(TARN_MD5_F, b, c, d, a, m[11], 0x895cd7be, 22);
        TARN_MD5_STEP(TARN_MD5_F, a, b, c, d, m[12], 0x6b901122, 7);
        TARN_MD5_STEP(TARN_MD5_F, d, a, b, c, m[13], 0xfd987193, 12);
        TARN_MD5_STEP(TARN_MD5_F, c, d, a, b, m[14], 0xa679438e, 17);
        TARN_MD5_STEP(TARN_MD5_F, b, c, d, a, m[15], 0x49b40821, 22);

        // The word index advances by 5 modulo 16 from 1: 1, 6, 11, 0, and so on.
        TARN_MD5_STEP(TARN_MD5_G, a, b, c, d, m[1], 0xf61e2562, 5);
        TARN_MD5_STEP(TARN_MD5_G, d, a, b, c, m[6], 0xc040b340, 9);
        TARN_MD5_STEP(TARN_MD5_G, c, d, a, b, m[11], 0x265e5a51, 14);
        TARN_MD5_STEP(TARN_MD5_G, b, c, d, a, m[0], 0xe9b6c7aa, 20);
        TARN_MD5_STEP(TARN_MD5_G, a, b, c, d, m[5], 0xd62f105d, 5);
        TARN_MD5_STEP(TARN_MD5_G, d, a, b, c, m[10], 0x02441453, 9);
        TARN_MD5_STEP(TARN_MD5_G, c, d, a, b, m[15], 0xd8a1e681, 14);
        TARN_MD5_STEP(TARN_MD5_G, b, c, d, a, m[4], 0xe7d3fbc8, 20);
        TARN_MD5_STEP(TARN_MD5_G, a, b, c, d, m[9], 0x21e1cde6, 5);
        TARN_MD5_STEP(TARN_MD5_G, d, a, b, c, m[14], 0xc33707d6, 9);
        TARN_MD5_STEP(TARN_MD5_G, c, d, a, b, m[3], 0xf4d50d87, 14);
        TARN_MD5_STEP(TARN_MD5_G, b, c, d, a, m[8], 0x455a14ed, 20);
        TARN_MD5_STEP(TARN_MD5_G, a, b, c, d, m[13], 0xa9e3e905, 5);
        TARN_MD5_STEP(TARN_MD5_G, d, a, b, c, m[2], 0xfcefa3f8, 9);
        TARN_MD5_STEP(TARN_MD5_G, c, d, a, b, m[7], 0x676f02d9, 14);
        TARN_MD5_STEP(TARN_MD5_G, b, c, d, a, m[12], 0x8d2a4c8a, 20);

        // The word index advances by 3 modulo 16 from 5: 5, 8, 11, 14, 1, and so on.
        TARN_MD5_STEP(TARN_MD5_H, a, b, c, d, m[5], 0xfffa3942, 4);
        TARN_MD5_STEP(TARN_MD5_H, d, a, b, c, m[8], 0x8771f681, 11);
        TARN_MD5_STEP(TARN_MD5_H, c, d, a, b, m[11], 0x6d9d6122, 16);
        TARN_MD5_STEP(TARN_MD5_H, b, c, d, a, m[14], 0xfde5380c, 23);
        TARN_MD5_STEP(TARN_MD5_H, a, b, c, d, m[1], 0xa4beea44, 4);
        TARN_MD5_STEP(TARN_MD5_H, d, a, b, c, m[4], 0x4bdecfa9, 11);
        TARN_MD5_STEP(TARN_MD5_H, c, d, a, b, m[7], 0xf6bb4b60, 16);
        TARN_MD5_STEP(TARN_MD5_H, b, c, d, a, m[10], 0xbebfbc70, 23);
        TARN_MD5_STEP(TARN_MD5_H, a, b, c, d, m[13], 0x289b7ec6, 4);
        TARN_MD5_STEP(TARN_MD5_H, d, a, b, c, m[0], 0xeaa127fa, 11);
        TARN_MD5_STEP(TARN_MD5_H, c, d, a, b, m[3], 0xd4ef3085, 16);
        TARN_MD5_STEP(TARN_MD5_H, b, c, d, a, m[6], 0x04881d05, 23);
        TARN_MD5_STEP(TARN_MD5_H, a, b, c, d, m[9], 0xd9d4d039, 4);
        TARN_MD5_STEP(TARN_MD5_H, d, a, b, c, m[12], 0xe6db99e5, 11);
        TARN_MD5_STEP(TARN_MD5_H, c, d, a, b, m[15], 0x1fa27cf8, 16);
        TARN_MD5_STEP(TARN_MD5_H, b, c, d, a, m[2], 0xc4ac5665, 23);

        // The word index advances by 7 modulo 16 from 0: 0, 7, 14, 5, and so on.
        TARN_MD5_STEP(TARN_MD5_I, a, b, c, d, m[0], 0xf4292244, 6);
        TARN_MD5_STEP(TARN_MD5_I, d, a, b, c, m[7], 0x432aff97, 10);
        TARN_MD5_STEP(TARN_MD5_I, c, d, a, b, m[14], 0xab9423a7, 15);
        TARN_MD5_STEP(TARN_MD5_I, b, c, d, a, m[5], 0xfc93a039, 21);
        TARN_MD5_STEP(TARN_MD5_I, a, b, c, d, m[12], 0x655b59c3, 6);
        TARN_MD5_STEP(TARN_MD5_I, d, a, b, c, m[3], 0x8f0ccc92, 10);
        TARN_MD5_STEP(TARN_MD5_I, c, d, a, b, m[10], 0xffeff47d, 15);
        TARN_MD5_STEP(TARN_MD5_I, b, c, d, a, m[1], 0x85845dd1, 21);
        TARN_MD5_STEP(TARN_MD5_I, a, b, c, d, m[8], 0x6fa87e4f, 6);
        TARN_MD5_STEP(TARN_MD5_I, d, a, b, c, m[15], 0xfe2ce6e0, 10);
        TARN_MD5_STEP(TARN_MD5_I, c, d, a, b, m[6], 0xa3014314, 15);
        TARN_MD5_STEP(TARN_MD5_I, b, c, d, a, m[13], 0x4e0811a1, 21);
        TARN_MD5_STEP(TARN_MD5_I, a, b, c, d, m[4], 0xf7537e82, 6);
        TARN_MD5_STEP(TARN_MD5_I, d, a, b, c, m[11], 0xbd3af235, 10);
        TARN_MD5_STEP(TARN_MD5_I, c, d, a, b, m[2], 0x2ad7d2bb, 15);
        TARN_MD5_STEP(TARN_MD5_I, b, c, d, a, m[9], 0xeb86d391, 21);

        // Adding the state from before the block keeps the steps from simply being run backwards
        // from the result.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

} // namespace

void tarnMD5Init(tarnMD5Context *ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->length = 0;
}

// With 60 bytes waiting and 100 arriving, 4 complete the buffered block, 64 are hashed straight
// from data and 32 are kept for later.
void tarnMD5Update(tarnMD5Context *ctx, const void *data, size_t len) {
    const uint8_t *in = (const uint8_t *)data;
    // Read before length grows, as it must be the fill left by earlier calls.
    size_t used = (size_t)(ctx->length & 63);
    ctx->length += len;
    if (used > 0) {
        size_t take = 64 - used;
        if (take > len) take = len;
        memcpy(ctx->buffer + used, in, take);
        in += take;
        len -= take;
        // The input ran out before the block was full. Its bytes are already counted in length, so
        // the next call goes on right behind them.
        if (used + take < 64) return;
        md5Blocks(ctx->state, ctx->buffer, 1);
    }
    if (len >= 64) {
        md5Blocks(ctx->state, in, len / 64);
        in += len & ~(size_t)63;
        len &= 63;
    }
    // The buffer is free here: it was empty on entry or its block has just been hashed.
    if (len > 0) memcpy(ctx->buffer, in, len);
}

void tarnMD5Final(tarnMD5Context *ctx, uint8_t digest[TARN_MD5_SIZE]) {
    // Taken before padding, which goes straight into the buffer and so never counts as message
    // length.
    uint64_t bits = ctx->length * 8;
    size_t used = (size_t)(ctx->length & 63);
    // There is room for this byte, since update leaves at most 63 waiting.
    ctx->buffer[used++] = 0x80;
    // The last eight bytes of the final block belong to the bit count. With 55 bytes waiting, used
    // is now 56 and one block is enough; with 56 it is 57, and the count moves to a block of its
    // own.
    if (used > 56) {
        memset(ctx->buffer + used, 0, 64 - used);
        md5Blocks(ctx->state, ctx->buffer, 1);
        used = 0;
    }
    memset(ctx->buffer + used, 0, 56 - used);
    // Least significant byte first: a 3-byte message has 24 bits, so buffer[56] is 0x18 and the
    // other seven bytes are zero.
    for (int i = 0; i < 8; i++) ctx->buffer[56 + i] = (uint8_t)(bits >> (8 * i));
    md5Blocks(ctx->state, ctx->buffer, 1);
    for (int i = 0; i < 4; i++) store32le(digest + 4 * i, ctx->state[i]);
    memset(ctx, 0, sizeof *ctx);
}
