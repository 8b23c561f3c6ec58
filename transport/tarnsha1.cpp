/*
 * Computes SHA-1, either piecewise through a context or in one call for a zero-terminated text.
 * Update and final gather the input into 64-byte blocks and hand them to sha1Blocks, which
 * forwards them to the block function picked on first use according to tarnSHA1HasShaNi. The
 * portable block function is defined here, and both candidates must turn the same state and data
 * into the same result, or digests would differ between machines.
 */
#include "transport/tarnsha1.h"
#include "transport/tarnsha1_blocks.h"

#include <string.h>

namespace {

// Most significant byte first, the reverse of what MD5 uses: 01 02 03 04 gives 0x01020304.
inline uint32_t load32be(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

typedef void (*BlocksFn)(uint32_t state[5], const uint8_t *data, size_t blocks);

// Chosen once; the choice depends only on the processor, so threads racing to make it all
// store the same value.
BlocksFn pickBlocks() {
    return tarnSHA1HasShaNi() ? tarnSHA1BlocksShaNi : tarnSHA1BlocksPortable;
}

void sha1Blocks(uint32_t state[5], const uint8_t *data, size_t blocks) {
    // Initialised on the first call and not at program start, so a digest taken from another
    // file's static constructor also finds it set.
    static const BlocksFn fn = pickBlocks();
    fn(state, data, blocks);
}

} // namespace

// Only e and b change; the caller renames the variables for the next round instead of shifting all
// five. w must appear just once here, because the expression passed for it also writes to the
// schedule.
#define TARN_SHA1_ROUND(f, k, a, b, c, d, e, w)                                                    \
    e += rotl(a, 5) + (f) + (uint32_t)(k) + (w);                                                   \
    b = rotl(b, 30)

// Runs 80 rounds for each 64-byte block and stores the state once after the last. data may have
// any alignment, as the words are loaded bytewise.
void tarnSHA1BlocksPortable(uint32_t state[5], const uint8_t *data, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (; blocks > 0; blocks--, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++) w[i] = load32be(data + 4 * i);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
        // Five rounds per step, so that the variables come back to their places without
        // moves; the schedule is a ring of sixteen words, all indices known at compile time.
#define TARN_SHA1_W(t)                                                                             \
    ((t) < 16 ? w[(t)]                                                                             \
              : (w[(t)&15] = rotl(                                                                 \
                     w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1)))
// From round 16 on, each word replaces the one sixteen rounds older: round 16 mixes w[13], w[8],
// w[2] and w[0] into w[0]. The rounds must therefore run in rising order, each expanding its word
// once.
#define TARN_SHA1_FIVE(f, k, t)                                                                    \
    TARN_SHA1_ROUND(f(b, c, d), k, a, b, c, d, e, TARN_SHA1_W(t));                                 \
    TARN_SHA1_ROUND(f(a, b, c), k, e, a, b, c, d, TARN_SHA1_W(t + 1));                             \
    TARN_SHA1_ROUND(f(e, a, b), k, d, e, a, b, c, TARN_SHA1_W(t + 2));                             \
    TARN_SHA1_ROUND(f(d, e, a), k, c, d, e, a, b, TARN_SHA1_W(t + 3));                             \
    TARN_SHA1_ROUND(f(c, d, e), k, b, c, d, e, a, TARN_SHA1_W(t + 4))
// Takes the bit of y where x has a 1 and the bit of z where it has a 0.
#define TARN_SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define TARN_SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
// A bit is set when at least two of the three inputs have it set.
#define TARN_SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
        // Function and constant change every 20 rounds, that is every four lines. The line
        // starting at 15 uses the last message word and then the first four expanded ones.
        TARN_SHA1_FIVE(TARN_SHA1_CH, 0x5a827999, 0);
        TARN_SHA1_FIVE(TARN_SHA1_CH, 0x5a827999, 5);
        TARN_SHA1_FIVE(TARN_SHA1_CH, 0x5a827999, 10);
        TARN_SHA1_FIVE(TARN_SHA1_CH, 0x5a827999, 15);
        TARN_SHA1_FIVE(TARN_SHA1_PARITY, 0x6ed9eba1, 20);
        TARN_SHA1_FIVE(TARN_SHA1_PARITY, 0x6ed9eba1, 25);
        TARN_SHA1_FIVE(TARN_SHA1_PARITY, 0x6ed9eba1, 30);
        TARN_SHA1_FIVE(TARN_SHA1_PARITY, 0x6ed9eba1, 35);
        TARN_SHA1_FIVE(TARN_SHA1_MAJ, 0x8f1bbcdc, 40);
        TARN_SHA1_FIVE(TARN_SHA1_MAJ, 0x8f1bbcdc, 45);
        TARN_SHA1_FIVE(TARN_SHA1_MAJ, 0x8f1bbcdc, 50);
        TARN_SHA1_FIVE(TARN_SHA1_MAJ, 0x8f1bbcdc, 55);
        TARN_SHA1_FIVE(TARN_SHA1_PARITY, 0xca62c1d6, 60);
        TARN_SHA1_FIVE(TARN_SHA1_PARITY, 0xca62c1d6, 65);
        TARN_SHA1_FIVE(TARN_SHA1_PARITY, 0xca62c1d6, 70);
        TARN_SHA1_FIVE(TARN_SHA1_PARITY, 0xca62c1d6, 75);
#undef TARN_SHA1_W
#undef TARN_SHA1_FIVE
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
}

void tarnSHA1Init(tarnSHA1Context *ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xc3d2e1f0;
    ctx->length = 0;
}

// With 50 bytes waiting and 20 arriving, 14 complete the block, which is hashed, and 6 start the
// next one in the buffer.
void tarnSHA1Update(tarnSHA1Context *ctx, const void *data, size_t len) {
    const uint8_t *in = (const uint8_t *)data;
    size_t used = (size_t)(ctx->length & 63);
    ctx->length += len;
    if (used > 0) {
        size_t take = 64 - used;
        if (take > len) take = len;
        memcpy(ctx->buffer + used, in, take);
        in += take;
        len -= take;
        // Still short of a block: nothing is hashed, and length already counts the new bytes.
        if (used + take < 64) return;
        sha1Blocks(ctx->state, ctx->buffer, 1);
    }
    if (len >= 64) {
        sha1Blocks(ctx->state, in, len / 64);
        in += len & ~(size_t)63;
        len &= 63;
    }
    if (len > 0) memcpy(ctx->buffer, in, len);
}

void tarnSHA1Final(tarnSHA1Context *ctx, uint8_t digest[TARN_SHA1_SIZE]) {
    uint64_t bits = ctx->length * 8;
    size_t used = (size_t)(ctx->length & 63);
    ctx->buffer[used++] = 0x80;
    // Up to 55 waiting bytes fit in one block with the 0x80 and the 8-byte count; 56 to 63 need a
    // second block.
    if (used > 56) {
        memset(ctx->buffer + used, 0, 64 - used);
        sha1Blocks(ctx->state, ctx->buffer, 1);
        used = 0;
    }
    memset(ctx->buffer + used, 0, 56 - used);
    // Most significant byte first, unlike MD5: the 24 bits of a 3-byte message put 0x18 in
    // buffer[63].
    for (int i = 0; i < 8; i++) ctx->buffer[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
    sha1Blocks(ctx->state, ctx->buffer, 1);
    for (int i = 0; i < 5; i++) {
        digest[4 * i] = (uint8_t)(ctx->state[i] >> 24);
        digest[4 * i + 1] = (uint8_t)(ctx->state[i] >> 16);
        digest[4 * i + 2] = (uint8_t)(ctx->state[i] >> 8);
        digest[4 * i + 3] = (uint8_t)ctx->state[i];
    }
    memset(ctx, 0, sizeof *ctx);
}

// The length comes from strlen, so text must not be null, and data that may hold zero bytes has to
// go through tarnSHA1Update. tarnWsAuthProof therefore passes its key and nonce as 40 hexadecimal
// digits; the terminator is not hashed.
void tarnSHA1(const char *text, uint8_t digest[TARN_SHA1_SIZE]) {
    tarnSHA1Context ctx;
    tarnSHA1Init(&ctx);
    tarnSHA1Update(&ctx, text, strlen(text));
    tarnSHA1Final(&ctx, digest);
}
