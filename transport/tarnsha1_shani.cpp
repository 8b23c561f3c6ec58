// The SHA-1 compression function on the x86 SHA extensions: four rounds per instruction,
// several times the speed of the portable code on processors that have them.
#include "transport/tarnsha1_blocks.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

bool tarnSHA1HasShaNi(void) {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    if (!ssse3 || !sse41) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b >> 29) & 1;
}

// Four rounds on message group m (which enters the schedule here): e holds the fifth state
// word for these rounds, f the function constant (0..3, one per twenty rounds).
#define TARN_SHANI_ROUNDS(f, e, eNext, m)                                                          \
    e = _mm_sha1nexte_epu32(e, m);                                                                 \
    eNext = abcd;                                                                                  \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f)

__attribute__((target("sha,sse4.1,ssse3"))) void
tarnSHA1BlocksShaNi(uint32_t state[5], const uint8_t *data, size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1b);
    __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);
    __m128i e1;

    for (; blocks > 0; blocks--, data += 64) {
        const __m128i abcdSaved = abcd, e0Saved = e0;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)data), byteSwap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16)), byteSwap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 32)), byteSwap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 48)), byteSwap);

        // Rounds 0-3 add the first group directly; every later group goes through nexte.
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

        TARN_SHANI_ROUNDS(0, e1, e0, m1); // 4-7
        m0 = _mm_sha1msg1_epu32(m0, m1);
        TARN_SHANI_ROUNDS(0, e0, e1, m2); // 8-11
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);

        // From here on each group extends the schedule by four words: msg2 finishes the group
        // needed next, msg1 and xor prepare the ones after it.
#define TARN_SHANI_GROUP(f, e, eNext, m, m1st, m2nd, m3rd)                                         \
    TARN_SHANI_ROUNDS(f, e, eNext, m);                                                             \
    m1st = _mm_sha1msg2_epu32(m1st, m);                                                            \
    m3rd = _mm_sha1msg1_epu32(m3rd, m);                                                            \
    m2nd = _mm_xor_si128(m2nd, m)
        TARN_SHANI_GROUP(0, e1, e0, m3, m0, m1, m2); // 12-15
        TARN_SHANI_GROUP(0, e0, e1, m0, m1, m2, m3); // 16-19
        TARN_SHANI_GROUP(1, e1, e0, m1, m2, m3, m0); // 20-23
        TARN_SHANI_GROUP(1, e0, e1, m2, m3, m0, m1); // 24-27
        TARN_SHANI_GROUP(1, e1, e0, m3, m0, m1, m2); // 28-31
        TARN_SHANI_GROUP(1, e0, e1, m0, m1, m2, m3); // 32-35
        TARN_SHANI_GROUP(1, e1, e0, m1, m2, m3, m0); // 36-39
        TARN_SHANI_GROUP(2, e0, e1, m2, m3, m0, m1); // 40-43
        TARN_SHANI_GROUP(2, e1, e0, m3, m0, m1, m2); // 44-47
        TARN_SHANI_GROUP(2, e0, e1, m0, m1, m2, m3); // 48-51
        TARN_SHANI_GROUP(2, e1, e0, m1, m2, m3, m0); // 52-55
        TARN_SHANI_GROUP(2, e0, e1, m2, m3, m0, m1); // 56-59
        TARN_SHANI_GROUP(3, e1, e0, m3, m0, m1, m2); // 60-63
        TARN_SHANI_GROUP(3, e0, e1, m0, m1, m2, m3); // 64-67
#undef TARN_SHANI_GROUP

        TARN_SHANI_ROUNDS(3, e1, e0, m1); // 68-71
        m2 = _mm_sha1msg2_epu32(m2, m1);
        m3 = _mm_xor_si128(m3, m1);
        TARN_SHANI_ROUNDS(3, e0, e1, m2); // 72-75
        m3 = _mm_sha1msg2_epu32(m3, m2);
        TARN_SHANI_ROUNDS(3, e1, e0, m3); // 76-79

        e0 = _mm_sha1nexte_epu32(e0, e0Saved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

#else

bool tarnSHA1HasShaNi(void) {
    return false;
}

void tarnSHA1BlocksShaNi(uint32_t state[5], const uint8_t *data, size_t blocks) {
    tarnSHA1BlocksPortable(state, data, blocks);
}

#endif
