/*
 * Tests the digest authentication helpers: hashing the credentials, writing the Authorization
 * line, reading the challenge of a 401 reply, and the proof used for WebSocket connections. HA1
 * from tarnDigestHA1 feeds the response, the header and the proof, so a fault there shows up in
 * several tests. Expected values are fixed hashes, or are worked out again from the nonce count
 * and cnonce found in the header.
 */
#include "core/tarnerror.h"
#include "transport/tarndigest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two lowercase digits per byte, high half first: 0x9e becomes 9e.
std::string hex(const uint8_t *bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Hashes the whole text in one update; the tests use it for HA2, the method and path joined by a
// colon.
void md5Of(const std::string &text, uint8_t out[TARN_MD5_SIZE]) {
    tarnMD5Context ctx;
    tarnMD5Init(&ctx);
    tarnMD5Update(&ctx, text.data(), text.size());
    tarnMD5Final(&ctx, out);
}

// The worked example of RFC 2617.
const char kNonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

// Owned copies of the parser's results. parse() takes the reply by value, so its buffer ends with
// the call and pointers into it could not be handed out. The texts are filled only when result is
// 0.
struct Parsed {
    int result;
    std::string scheme, realm, qop, nonce, opaque;
    bool hasOpaque = false;
};

Parsed parse(std::string reply) {
    const char *scheme = nullptr, *realm = nullptr, *qop = nullptr, *nonce = nullptr,
               *opaque = nullptr;
    Parsed out;
    out.result = tarnDigestParseChallenge(&reply[0], (int)reply.size(), &scheme, &realm, &qop,
                                          &nonce, &opaque);
    // After a refusal the pointers may still be null, and a string cannot be assigned from null.
    // On success a missing qop is expected as empty text but a missing opaque as null, hence
    // hasOpaque.
    if (out.result == 0) {
        out.scheme = scheme;
        out.realm = realm;
        out.qop = qop;
        out.nonce = nonce;
        out.hasOpaque = opaque != nullptr;
        if (opaque) out.opaque = opaque;
    }
    return out;
}

// The count characters after the first occurrence of key in header.
std::string field(const std::string &header, const std::string &key, size_t count) {
    // A missing key gives an empty string, and a value near the end of the header may come out
    // shorter than count.
    size_t at = header.find(key);
    return at == std::string::npos ? std::string() : header.substr(at + key.size(), count);
}

// Empty text is refused, so that a field missing from the header cannot pass.
bool isHex(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Puts the challenge between two other header lines, so the parser has to find it there.
std::string reply401(const std::string &challengeLine) {
    return "HTTP/1.1 401 Unauthorized\r\nServer: hub\r\n" + challengeLine +
           "\r\nContent-Length: 0\r\n\r\n";
}

} // namespace

TEST(DigestAuth, ResponseMatchesRfc2617Example) {
    uint8_t ha1[TARN_MD5_SIZE], ha2[TARN_MD5_SIZE];
    tarnDigestHA1("Mufasa", "Circle Of Life", "testrealm@host.com", ha1);
    EXPECT_EQ(hex(ha1, sizeof ha1), "939e7578ed9e3c518a452acee763bce9");
    md5Of("GET:/dir/index.html", ha2);
    char response[TARN_DIGEST_HEX_SIZE];
    // The result only matches if HA1 and HA2 enter the hash as lowercase hex text, not as raw
    // bytes.
    tarnDigestResponse(response, ha1, kNonce, "00000001", "0a4f113b", ha2);
    EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1");
    // Without nc and cnonce: the form without qop, MD5(HA1 ":" nonce ":" HA2).
    tarnDigestResponse(response, ha1, kNonce, nullptr, nullptr, ha2);
    EXPECT_STREQ(response, "670fd8c2df070c60b045671b8b24ff02");
}

TEST(DigestAuth, AuthorizationHeaderCountsAndAnswersTheChallenge) {
    uint8_t ha1[TARN_MD5_SIZE], ha2[TARN_MD5_SIZE];
    tarnDigestHA1("Mufasa", "Circle Of Life", "testrealm@host.com", ha1);
    md5Of("GET:/dir/index.html", ha2);
    int32_t count = 0;
    std::string cnonces;
    // Both rounds share count, which is raised before it is written: 0 gives nc=00000001, then 1
    // gives nc=00000002.
    for (const char *expectedNc : {"00000001", "00000002"}) {
        char out[512];
        int len = tarnDigestAuthorization(out, sizeof out, "Mufasa", "testrealm@host.com", ha1,
                                          kNonce, "", &count, "GET", "/dir/index.html");
        ASSERT_EQ(len, (int)strlen(out));
        const std::string header = out;
        // The call picks the cnonce itself, so it is read back from the header and the expected
        // line and response are built around it.
        const std::string cnonce = field(header, "cnonce=\"", 8);
        const std::string response = field(header, "response=\"", 32);
        // Comparing the whole line also fixes the order of the parameters and the closing CRLF.
        // The empty opaque passed in must be echoed, not dropped.
        EXPECT_EQ(header,
                  "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                  "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
                  "qop=auth, nc=" +
                      std::string(expectedNc) + ", cnonce=\"" + cnonce + "\", response=\"" +
                      response + "\", opaque=\"\"\r\n");
        EXPECT_TRUE(isHex(cnonce)) << header;
        char expected[TARN_DIGEST_HEX_SIZE];
        tarnDigestResponse(expected, ha1, kNonce, expectedNc, cnonce.c_str(), ha2);
        EXPECT_EQ(response, expected);
        cnonces += cnonce + " ";
    }
    EXPECT_EQ(count, 2);
    // Each cnonce is 8 digits and a space, so the second starts at offset 9.
    EXPECT_NE(cnonces.substr(0, 8), cnonces.substr(9, 8)) << "cnonce repeated";

    // The nonce count wraps rather than overflowing.
    count = -1;
    char out[512];
    ASSERT_GT(
        tarnDigestAuthorization(out, sizeof out, "u", "r", ha1, "n", nullptr, &count, "GET", "/"),
        0);
    // Seen as unsigned, -1 is 0xffffffff; one more gives 0, still written with eight digits.
    EXPECT_NE(strstr(out, "nc=00000000,"), nullptr) << out;
}

TEST(DigestAuth, AuthorizationHeaderWithoutCountOrOpaque) {
    uint8_t ha1[TARN_MD5_SIZE];
    tarnDigestHA1("Mufasa", "Circle Of Life", "testrealm@host.com", ha1);
    char out[512];
    // A null count selects the form without qop, nc and cnonce. Nothing in the line is then chosen
    // by the call, so it can be compared as a whole; the response is the second hash of the RFC
    // example. A null opaque leaves that parameter out.
    int len = tarnDigestAuthorization(out, sizeof out, "Mufasa", "testrealm@host.com", ha1, kNonce,
                                      nullptr, nullptr, "GET", "/dir/index.html");
    EXPECT_STREQ(out, "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
                      "response=\"670fd8c2df070c60b045671b8b24ff02\"\r\n");
    EXPECT_EQ(len, (int)strlen(out));
    len = tarnDigestAuthorization(out, sizeof out, "Mufasa", "testrealm@host.com", ha1, kNonce,
                                  "5ccc069c403ebaf9f0171e9517f40e41", nullptr, "GET",
                                  "/dir/index.html");
    EXPECT_NE(strstr(out, "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n"), nullptr) << out;
}

TEST(DigestAuth, AuthorizationNeverLeavesHalfAHeader) {
    uint8_t ha1[TARN_MD5_SIZE] = {};
    char full[512];
    int32_t count = 0;
    // The full header is written once to learn its length. len leaves out the terminating null, so
    // every size from 0 to len is too small. The count and the cnonce have a fixed width, so later
    // calls need the same room.
    const int len = tarnDigestAuthorization(full, sizeof full, "admin", "HUB1", ha1, "abc", "op",
                                            &count, "GET", "/api.json");
    ASSERT_GT(len, 0);
    for (int size = 0; size <= len; size++) {
        char out[512];
        // The filling makes a write just past the given size visible.
        memset(out, 'x', sizeof out);
        int32_t c = 5;
        EXPECT_EQ(tarnDigestAuthorization(out, size, "admin", "HUB1", ha1, "abc", "op", &c, "GET",
                                          "/api.json"),
                  TARN_INVALID_ARGUMENT)
            << size;
        EXPECT_EQ(c, 5) << "count raised for a header never sent";
        // With size 0 there is no room even for a terminator; from 1 up the refused buffer must
        // read as an empty string.
        if (size > 0) {
            EXPECT_EQ(out[0], 0);
        }
        EXPECT_EQ(out[size], 'x') << "wrote past the given size " << size;
    }
    char out[512];
    // The smallest size that works: the text and its terminator.
    EXPECT_EQ(tarnDigestAuthorization(out, len + 1, "admin", "HUB1", ha1, "abc", "op", &count,
                                      "GET", "/api.json"),
              len);

    // Texts that would end a quoted value or the header line are refused.
    const char *bad[] = {"a\"b", "a\r\nX-Evil: 1", "a\nb"};
    for (const char *text : bad) {
        for (int field = 0; field < 5; field++) {
            const char *t[5] = {"admin", "HUB1", "abc", "op", "/api.json"};
            // One field at a time takes the bad text while the other four stay valid, so a refusal
            // can only come from that field.
            t[field] = text;
            // The round before left a 0 here, which would pass even if this call never touched the
            // buffer.
            out[0] = 'x';
            EXPECT_EQ(tarnDigestAuthorization(out, sizeof out, t[0], t[1], ha1, t[2], t[3], &count,
                                              "GET", t[4]),
                      TARN_INVALID_ARGUMENT)
                << "field " << field;
            EXPECT_EQ(out[0], 0);
        }
    }
}

TEST(DigestAuth, ParsesChallenges) {
    // An empty qop stands for a challenge without one. The rows also vary the letter case of
    // names, the spacing and the order of the parameters, and the last has a nonce of 255
    // characters, the longest shown to be accepted.
    struct Case {
        std::string line;
        std::string scheme, realm, qop, nonce;
        const char *opaque; // null: absent
    } cases[] = {
        {"WWW-Authenticate: Digest realm=\"x\", qop=\"auth\", nonce=\"y\", opaque=\"z\"", "Digest",
         "x", "auth", "y", "z"},
        {"www-authenticate: Digest realm=\"x\", qop=\"auth\", nonce=\"y\", opaque=\"z\"", "Digest",
         "x", "auth", "y", "z"},
        {"WWW-Authenticate:   Digest nonce=\"n1\",REALM=\"hub\"", "Digest", "hub", "", "n1",
         nullptr},
        {"WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "Digest", "testrealm@host.com", "auth,auth-int", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
         "5ccc069c403ebaf9f0171e9517f40e41"},
        // Other parameters are passed over, commas inside their quotes included.
        {"WWW-Authenticate: Digest algorithm=MD5, domain=\"/a, nonce=\\\"evil\\\", /b\", "
         "realm=\"r\", stale=false, nonce=\"good\"",
         "Digest", "r", "", "good", nullptr},
        {"WWW-Authenticate: Basic realm=\"hub\", nonce=\"n\"", "Basic", "hub", "", "n", nullptr},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"" + std::string(255, 'n') + "\"", "Digest",
         "r", "", std::string(255, 'n'), nullptr},
    };
    for (const Case &c : cases) {
        Parsed p = parse(reply401(c.line));
        // Stops at a refused line, since its fields would be empty and only add further failures.
        ASSERT_EQ(p.result, 0) << c.line;
        EXPECT_EQ(p.scheme, c.scheme) << c.line;
        EXPECT_EQ(p.realm, c.realm) << c.line;
        EXPECT_EQ(p.qop, c.qop) << c.line;
        EXPECT_EQ(p.nonce, c.nonce) << c.line;
        EXPECT_EQ(p.hasOpaque, c.opaque != nullptr) << c.line;
        if (c.opaque) {
            EXPECT_EQ(p.opaque, c.opaque) << c.line;
        }
    }
}

TEST(DigestAuth, RefusesBrokenChallenges) {
    // Accepted once it is a complete header line, as the end of this test shows, so the rows built
    // on it fail only for where it stands or how it ends.
    const std::string good = "WWW-Authenticate: Digest realm=\"x\", qop=\"auth\", nonce=\"y\"";
    // The long values have 256 characters, one more than the longest accepted above. The row with
    // an explicit length needs it because the text holds a null character, at which a plain
    // literal would end.
    const std::string cases[] = {
        reply401("WWW-Authenticate: Digest qop=\"auth\", nonce=\"y\", opaque=\"z\""),
        reply401("WWW-Authenticate: Digest realm=\"\", qop=\"auth\", nonce=\"y\""),
        reply401("WWW-Authenticate: Digest realm=\"x\", qop=\"auth\", opaque=\"z\""),
        reply401("WWW-Authenticate: Digest realm=\"x\", realm=\"w\", nonce=\"y\""),
        reply401("WWW-Authenticate: Digest realm=\"x\", nonce=\"y\", nonce=\"v\""),
        reply401("WWW-Authenticate: Digest realm=\"x\", qop=\"auth\", qop=\"auth\", nonce=\"y\""),
        reply401("WWW-Authenticate: Digest realm=x, qop=\"auth\", nonce=\"y\""),
        reply401("WWW-Authenticate: Digest realm=\"x\", qop=auth, nonce=\"y\""),
        reply401("WWW-Authenticate: Digest realm=\"x\", nonce=y"),
        reply401("WWW-Authenticate: Digest realm=\"x\", nonce=\"y"),
        reply401("WWW-Authenticate: Digest realm=\"x\", domain=\"/a, nonce=\"y\""),
        reply401("WWW-Authenticate: Digest realm=\"x\", nonce=\"" + std::string(256, 'n') + "\""),
        reply401("WWW-Authenticate: Digest realm=\"" + std::string(256, 'r') + "\", nonce=\"y\""),
        reply401(std::string("WWW-Authenticate: Digest realm=\"\0x\", nonce=\"y\"", 47)),
        reply401("WWW-Authenticate: Digest"),
        reply401("Server: none"),
        // The line has not arrived up to its carriage return.
        "HTTP/1.1 401 Unauthorized\r\n" + good,
        "HTTP/1.1 401 Unauthorized\r\n" + good + "\n\r\n",
        // The challenge must be a header line, not the status line or the body.
        good + "\r\n\r\n",
        "HTTP/1.1 401 Unauthorized\r\n\r\n" + good + "\r\n",
        "",
    };
    for (const std::string &reply : cases) {
        // The parser gets a writable buffer, so it works on a copy that can be compared
        // afterwards. For the empty row &copy[0] is the string's terminator, which is still a
        // valid address.
        std::string copy = reply;
        const char *scheme = nullptr, *realm = nullptr, *qop = nullptr, *nonce = nullptr,
                   *opaque = nullptr;
        EXPECT_EQ(tarnDigestParseChallenge(&copy[0], (int)copy.size(), &scheme, &realm, &qop,
                                           &nonce, &opaque),
                  -1)
            << reply;
        EXPECT_EQ(copy, reply) << "a refused challenge changed the reply";
    }
    // Only the bytes received so far count, whatever follows them in memory.
    std::string whole = reply401(good);
    std::string copy = whole;
    // Ends just behind the last quote, so the carriage return is the first byte left out.
    const size_t cut = whole.find(good) + good.size();
    EXPECT_EQ(
        tarnDigestParseChallenge(&copy[0], (int)cut, nullptr, nullptr, nullptr, nullptr, nullptr),
        -1);
    // One byte more brings in the carriage return and the same line is accepted. The refusal
    // before must have left copy intact for this to work. Null result pointers are allowed.
    EXPECT_EQ(tarnDigestParseChallenge(&copy[0], (int)cut + 1, nullptr, nullptr, nullptr, nullptr,
                                       nullptr),
              0);
}

TEST(DigestAuth, WebSocketProof) {
    // HA1 of user admin, hub serial HUB0123456789 and password secret; the nonce travels
    // least significant byte first, so 0x12345678 is written "78563412".
    uint8_t ha1[TARN_MD5_SIZE];
    tarnDigestHA1("admin", "secret", "HUB0123456789", ha1);
    // The proof is derived from HA1, so there is no point in going on with a wrong one.
    ASSERT_EQ(hex(ha1, sizeof ha1), "6a10472cbeb00d2f42f0713101b79aae");
    uint8_t proof[TARN_SHA1_SIZE];
    // Without a proof to compare, the call returns false and just writes the computed one.
    EXPECT_FALSE(tarnWsAuthProof(0x12345678, ha1, nullptr, proof));
    EXPECT_EQ(hex(proof, sizeof proof), "8659c336a532e14da2e2185571e67b11ce466cd5");

    EXPECT_TRUE(tarnWsAuthProof(0x12345678, ha1, proof, nullptr));
    // Steps of 37 flip bits 0, 37, 74, 111 and 148, in bytes 0, 4, 9, 13 and 18, so the comparison
    // is tried across the whole digest.
    for (int bit = 0; bit < 8 * TARN_SHA1_SIZE; bit += 37) {
        uint8_t wrong[TARN_SHA1_SIZE];
        memcpy(wrong, proof, sizeof wrong);
        wrong[bit / 8] ^= (uint8_t)(1 << (bit % 8));
        EXPECT_FALSE(tarnWsAuthProof(0x12345678, ha1, wrong, nullptr)) << bit;
    }
    // The same nonce with its bytes reversed must not match, which pins down the byte order.
    EXPECT_FALSE(tarnWsAuthProof(0x78563412, ha1, proof, nullptr));
}
