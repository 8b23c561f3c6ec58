// MD5 and SHA-1 against OpenSSL's EVP digests on 64-byte and 1 MB inputs. Prints the
// throughput of both and their ratio; the goals are 0.8x for MD5 and 0.5x for SHA-1.
#include "transport/tarnmd5.h"
#include "transport/tarnsha1.h"
#include "transport/tarnsha1_blocks.h"

#include <openssl/evp.h>

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace {

// Best throughput in MB/s over a few rounds of at least 200 ms each.
double megabytesPerSecond(const std::function<uint8_t()> &once, size_t bytes) {
    using Clock = std::chrono::steady_clock;
    volatile uint8_t sink = 0;
    double best = 0;
    for (int round = 0; round < 5; round++) {
        size_t calls = 0;
        const Clock::time_point start = Clock::now();
        double seconds = 0;
        do {
            for (int i = 0; i < 16; i++, calls++) sink = sink ^ once();
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.2);
        best = std::max(best, (double)bytes * (double)calls / seconds / 1e6);
    }
    return best;
}

uint8_t ourMd5(const std::vector<uint8_t> &data) {
    tarnMD5Context ctx;
    uint8_t digest[TARN_MD5_SIZE];
    tarnMD5Init(&ctx);
    tarnMD5Update(&ctx, data.data(), data.size());
    tarnMD5Final(&ctx, digest);
    return digest[0];
}

uint8_t ourSha1(const std::vector<uint8_t> &data) {
    tarnSHA1Context ctx;
    uint8_t digest[TARN_SHA1_SIZE];
    tarnSHA1Init(&ctx);
    tarnSHA1Update(&ctx, data.data(), data.size());
    tarnSHA1Final(&ctx, digest);
    return digest[0];
}

// The portable compression function alone, as processors without the SHA extensions run it.
uint8_t ourSha1Portable(const std::vector<uint8_t> &data) {
    uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    tarnSHA1BlocksPortable(state, data.data(), data.size() / 64);
    return (uint8_t)state[0];
}

// OpenSSL at its fastest through EVP: the digest fetched once and one context reused.
struct Evp {
    EVP_MD *md;
    EVP_MD_CTX *ctx;
    explicit Evp(const char *name)
        : md(EVP_MD_fetch(nullptr, name, nullptr)), ctx(EVP_MD_CTX_new()) {}
    ~Evp() {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
    uint8_t digest(const std::vector<uint8_t> &data) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        return out[0];
    }
};

} // namespace

int main() {
    Evp md5("MD5"), sha1("SHA1");
    if (!md5.md || !sha1.md) {
        fprintf(stderr, "OpenSSL has no MD5 or SHA-1 here\n");
        return 1;
    }
    bool met = true;
    for (size_t size : {(size_t)64, (size_t)1 << 20}) {
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i < size; i++) data[i] = (uint8_t)(i * 131 + 7);
        struct Row {
            const char *name;
            std::function<uint8_t()> ours, peer;
            double goal;
        } rows[] = {
            {"MD5", [&] { return ourMd5(data); }, [&] { return md5.digest(data); }, 0.8},
            {"SHA-1", [&] { return ourSha1(data); }, [&] { return sha1.digest(data); }, 0.5},
            // For information: what a processor without the SHA extensions gets.
            {"SHA-1 portable", [&] { return ourSha1Portable(data); },
             [&] { return sha1.digest(data); }, 0},
        };
        for (const Row &row : rows) {
            // The portable row hashes whole blocks only, which says little on one block.
            if (row.goal == 0 && size < 4096) continue;
            const double ours = megabytesPerSecond(row.ours, size);
            const double peer = megabytesPerSecond(row.peer, size);
            const double ratio = ours / peer;
            printf("%-14s %8zu bytes: ours %8.1f MB/s, OpenSSL %8.1f MB/s, ratio %.2fx", row.name,
                   size, ours, peer, ratio);
            if (row.goal > 0) printf(" (goal >= %.2fx)", row.goal);
            printf("\n");
            met = met && ratio >= row.goal;
        }
    }
    return met ? 0 : 1;
}
