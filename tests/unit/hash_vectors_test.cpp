#include "transport/tarnmd5.h"
#include "transport/tarnsha1.h"
#include "transport/tarnsha1_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string hex(const uint8_t *bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Hashes text fed in pieces of the given size, to cross the 64-byte blocks in every way.
std::string md5Hex(const std::string &text, size_t piece) {
    tarnMD5Context ctx;
    tarnMD5Init(&ctx);
    for (size_t i = 0; i < text.size(); i += piece)
        tarnMD5Update(&ctx, text.data() + i, std::min(piece, text.size() - i));
    uint8_t digest[TARN_MD5_SIZE];
    tarnMD5Final(&ctx, digest);
    return hex(digest, sizeof digest);
}

std::string sha1Hex(const std::string &text, size_t piece) {
    tarnSHA1Context ctx;
    tarnSHA1Init(&ctx);
    for (size_t i = 0; i < text.size(); i += piece)
        tarnSHA1Update(&ctx, text.data() + i, std::min(piece, text.size() - i));
    uint8_t digest[TARN_SHA1_SIZE];
    tarnSHA1Final(&ctx, digest);
    return hex(digest, sizeof digest);
}

struct Vector {
    std::string text;
    const char *digest;
};

const size_t kPieces[] = {1, 3, 55, 63, 64, 65, 1000000};

} // namespace

TEST(HashVectors, Md5MatchesRfc1321) {
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Vector &v : vectors) {
        for (size_t piece : kPieces) EXPECT_EQ(md5Hex(v.text, piece), v.digest) << v.text;
    }
}

TEST(HashVectors, Sha1MatchesFips180) {
    std::string eighty;
    for (int i = 0; i < 80; i++) eighty += "01234567";
    const Vector vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {eighty, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    for (const Vector &v : vectors) {
        for (size_t piece : kPieces) {
            EXPECT_EQ(sha1Hex(v.text, piece), v.digest) << v.text.substr(0, 60) << " / " << piece;
        }
        uint8_t digest[TARN_SHA1_SIZE];
        tarnSHA1(v.text.c_str(), digest);
        EXPECT_EQ(hex(digest, sizeof digest), v.digest);
    }
}

TEST(HashVectors, FinalClearsTheContext) {
    // A digest context may have held a password; nothing of it stays behind.
    tarnMD5Context md5;
    tarnMD5Init(&md5);
    tarnMD5Update(&md5, "Circle Of Life", 14);
    uint8_t digest[TARN_SHA1_SIZE];
    tarnMD5Final(&md5, digest);
    tarnSHA1Context sha1;
    tarnSHA1Init(&sha1);
    tarnSHA1Update(&sha1, "Circle Of Life", 14);
    tarnSHA1Final(&sha1, digest);
    const std::vector<uint8_t> md5Zero(sizeof md5, 0), sha1Zero(sizeof sha1, 0);
    EXPECT_EQ(memcmp(&md5, md5Zero.data(), sizeof md5), 0);
    EXPECT_EQ(memcmp(&sha1, sha1Zero.data(), sizeof sha1), 0);
}

TEST(HashVectors, Sha1ExtensionsAgreeWithPortableCode) {
    if (!tarnSHA1HasShaNi()) GTEST_SKIP() << "this processor has no SHA extensions";
    std::vector<uint8_t> data(64 * 37);
    uint32_t x = 0x9e3779b9;
    for (uint8_t &b : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = (uint8_t)x;
    }
    for (size_t blocks : {1, 2, 37}) {
        uint32_t portable[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
        uint32_t extensions[5];
        memcpy(extensions, portable, sizeof portable);
        tarnSHA1BlocksPortable(portable, data.data(), blocks);
        tarnSHA1BlocksShaNi(extensions, data.data(), blocks);
        EXPECT_EQ(std::vector<uint32_t>(portable, portable + 5),
                  std::vector<uint32_t>(extensions, extensions + 5))
            << blocks << " blocks";
    }
}

TEST(HashVectors, ConcurrentDigestsKeepToTheirOwnContexts) {
    // Several hub threads hash at once; each must get the digest of its own data.
    const std::string texts[] = {std::string(1000, 'a'), std::string(777, 'b'),
                                 std::string(64, 'c'), std::string(130, 'd')};
    std::string expected[4][2];
    for (int i = 0; i < 4; i++) {
        expected[i][0] = md5Hex(texts[i], 1000);
        expected[i][1] = sha1Hex(texts[i], 1000);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; round++) {
                const int i = (t + round) % 4;
                if (md5Hex(texts[i], 7 + t) != expected[i][0]) mismatches++;
                if (sha1Hex(texts[i], 13 + t) != expected[i][1]) mismatches++;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
