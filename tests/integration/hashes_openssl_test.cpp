// MD5 and SHA-1 against OpenSSL, an implementation nobody here wrote, on pseudo-random inputs
// of every length around the block boundaries and a few large ones.
#include "transport/tarnmd5.h"
#include "transport/tarnsha1.h"
#include "transport/tarnsha1_blocks.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> pseudoRandom(size_t len, uint32_t seed) {
    std::vector<uint8_t> out(len);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = (uint8_t)(x >> 7);
    }
    return out;
}

std::vector<uint8_t> openssl(const EVP_MD *md, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), 1);
    out.resize(len);
    return out;
}

// Fed in uneven pieces, so that partial blocks are carried between calls.
std::vector<uint8_t> ourMd5(const std::vector<uint8_t> &data, size_t piece) {
    tarnMD5Context ctx;
    tarnMD5Init(&ctx);
    for (size_t i = 0; i < data.size(); i += piece)
        tarnMD5Update(&ctx, data.data() + i, std::min(piece, data.size() - i));
    std::vector<uint8_t> out(TARN_MD5_SIZE);
    tarnMD5Final(&ctx, out.data());
    return out;
}

std::vector<uint8_t> ourSha1(const std::vector<uint8_t> &data, size_t piece) {
    tarnSHA1Context ctx;
    tarnSHA1Init(&ctx);
    for (size_t i = 0; i < data.size(); i += piece)
        tarnSHA1Update(&ctx, data.data() + i, std::min(piece, data.size() - i));
    std::vector<uint8_t> out(TARN_SHA1_SIZE);
    tarnSHA1Final(&ctx, out.data());
    return out;
}

std::vector<size_t> lengths() {
    std::vector<size_t> out;
    for (size_t len = 0; len <= 300; len++) out.push_back(len);
    for (size_t block : {512, 1024, 4096, 65536}) {
        for (size_t d = 0; d < 3; d++) {
            out.push_back(block - 9 + d); // the length field just fits or just does not
            out.push_back(block + d);
        }
    }
    out.push_back(1000003);
    out.push_back(3 * 1024 * 1024 + 57);
    return out;
}

} // namespace

TEST(HashesAgainstOpenssl, Md5) {
    for (size_t len : lengths()) {
        const std::vector<uint8_t> data = pseudoRandom(len, (uint32_t)len);
        const std::vector<uint8_t> expected = openssl(EVP_md5(), data);
        EXPECT_EQ(ourMd5(data, data.size() + 1), expected) << len;
        EXPECT_EQ(ourMd5(data, 1 + len % 97), expected) << len << " in pieces";
    }
}

TEST(HashesAgainstOpenssl, Sha1) {
    for (size_t len : lengths()) {
        const std::vector<uint8_t> data = pseudoRandom(len, (uint32_t)len + 7);
        const std::vector<uint8_t> expected = openssl(EVP_sha1(), data);
        EXPECT_EQ(ourSha1(data, data.size() + 1), expected) << len;
        EXPECT_EQ(ourSha1(data, 1 + len % 89), expected) << len << " in pieces";
    }
}

TEST(HashesAgainstOpenssl, Sha1PortableBlocksOnProcessorsWithExtensions) {
    // tarnSHA1 picks the SHA extensions where the processor has them; the portable code that
    // other machines run is held against OpenSSL here too.
    const std::vector<uint8_t> data = pseudoRandom(64 * 1000, 99);
    uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    tarnSHA1BlocksPortable(state, data.data(), data.size() / 64);
    // Finish by hand: one padding block for a length that is a whole number of blocks.
    uint8_t pad[64] = {0x80};
    const uint64_t bits = (uint64_t)data.size() * 8;
    for (int i = 0; i < 8; i++) pad[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
    tarnSHA1BlocksPortable(state, pad, 1);
    std::vector<uint8_t> digest;
    for (uint32_t word : state) {
        for (int shift = 24; shift >= 0; shift -= 8) digest.push_back((uint8_t)(word >> shift));
    }
    EXPECT_EQ(digest, openssl(EVP_sha1(), data));
}

TEST(HashesAgainstOpenssl, Sha1OfText) {
    for (size_t len : {0, 1, 55, 56, 64, 200}) {
        std::string text(len, 0);
        for (size_t i = 0; i < len; i++) text[i] = (char)('!' + (i * 7) % 90);
        uint8_t digest[TARN_SHA1_SIZE];
        tarnSHA1(text.c_str(), digest);
        EXPECT_EQ(std::vector<uint8_t>(digest, digest + TARN_SHA1_SIZE),
                  openssl(EVP_sha1(), std::vector<uint8_t>(text.begin(), text.end())))
            << len;
    }
}
