// The announce and authentication exchange at the start of a link.
#include "tests/unit/ws_fixture.h"

#include "transport/tarnmd5.h"
#include "transport/tarnsha1.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using wstest::Frame;

// Goes into the announce and also into the hash input of proofFor, so both must use the same text.
// Its 14 characters are padded to 20 in the announce but hashed without padding.
const char *const kSerial = "THUBETH1-0A1B2";

// Least significant byte first: 0x01020304 becomes 04 03 02 01.
std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; i++) s += (char)(v >> (8 * i));
    return s;
}

// Builds the hub's announce with its header byte: 0x28, type 4, version, window in two bytes,
// nonce in four and the serial in a field of 20, 29 bytes in all. A window of 8192 (0x2000) is
// sent as 00 20.
std::string announce(int version, int window, uint32_t nonce, const std::string &serial) {
    std::string m = "\x28\x04";
    m += (char)version;
    m += (char)(window & 0xFF);
    m += (char)(window >> 8);
    m += le32(nonce);
    std::string s = serial;
    s.resize(20, '\0');
    return m + s;
}

// Builds the hub's verdict: 0x28, type 5, version 1, two bytes of flags, four zero bytes where a
// nonce would stand, then the proof. Callers pass 20 bytes of proof, zeros if there is none.
std::string authResult(int flags, const std::string &proof) {
    std::string m = "\x28\x05\x01";
    m += (char)(flags & 0xFF);
    m += (char)(flags >> 8);
    m += std::string(4, '\0');
    return m + proof;
}

std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s;
}

// The proof, computed here from the two hash functions alone.
std::string proofFor(const std::string &user, const std::string &password, uint32_t nonce) {
    // The MD5 of user:serial:password is written as 32 lowercase hex digits, followed by the nonce
    // as 8 more, and the SHA-1 of these 40 characters is the proof. The nonce is taken in wire
    // order, so 0x01020304 adds "04030201". Each side proves itself over the nonce of the other.
    std::string a1 = user + ":" + kSerial + ":" + password;
    tarnMD5Context md5;
    tarnMD5Init(&md5);
    tarnMD5Update(&md5, a1.data(), a1.size());
    uint8_t ha1[16];
    tarnMD5Final(&md5, ha1);
    std::string nonceBytes = le32(nonce);
    std::string text = hex(ha1, 16) + hex((const uint8_t *)nonceBytes.data(), 4);
    uint8_t digest[20];
    tarnSHA1(text.c_str(), digest);
    return std::string((const char *)digest, 20);
}

class WsAuth : public wstest::LinkTest {
  protected:
    // Replaces the hub made by SetUp with one for this URL and puts the link where it stands after
    // the HTTP upgrade, ready for the announce. Calling it again in a loop gives each case a new
    // hub and link.
    void start(const std::string &url) {
        createHub(url);
        tarnWsSetLinkState(link, WS_UPGRADED);
        link->windowSize = TARN_WS_WINDOW_DEFAULT;
        tarnHubSetLinkState(hub, TARN_HUB_LINK_CONNECTING);
    }
    // Our META_AUTH, after the header byte.
    std::string answer() {
        // Taking the frames empties the capture, so a second call sees only what was written
        // since. 0x82 is a final binary frame. The 0x28 is cut off, which makes offset 0 of the
        // result the message type.
        std::vector<Frame> frames = capture.take();
        EXPECT_EQ(frames.size(), 1u);
        if (frames.empty()) return "";
        EXPECT_EQ(frames[0].first, 0x82);
        EXPECT_EQ(frames[0].payload.substr(0, 1), "\x28");
        return frames[0].payload.substr(1);
    }
};

TEST_F(WsAuth, AnAnnounceIsAnsweredWithoutCredentials) {
    struct {
        int hubVersion, window;
        int version;
        uint32_t windowSize;
    } cases[] = {{1, 8192, 1, 8192}, {2, 0, 2, TARN_WS_WINDOW_DEFAULT}, {7, 65535, 2, 65535}};
    // The version is the lower of the hub's and our 2, so 7 is answered with 2. A window of 0
    // selects the default, while 65535 is taken as it is.
    for (auto &c : cases) {
        SCOPED_TRACE(c.hubVersion);
        start("ws://127.0.0.1:9");
        ASSERT_EQ(message(announce(c.hubVersion, c.window, 0xA1B2C3D4, kSerial)), 0) << errmsg;
        EXPECT_EQ(tarnWsLinkState(link), WS_AUTHENTICATING);
        EXPECT_EQ(link->windowSize, c.windowSize);
        EXPECT_STREQ(link->hubSerial, kSerial);
        std::string expected = std::string("\x05") + (char)c.version;
        // Without credentials, the flags (2 bytes), nonce (4) and proof (20) are all zero, which
        // makes 26.
        expected += std::string(26, '\0');
        EXPECT_EQ(answer(), expected);
    }
}

TEST_F(WsAuth, WithCredentialsTheAnswerCarriesANonceAndTheProof) {
    start("ws://admin:s3cret@127.0.0.1:9");
    ASSERT_EQ(message(announce(2, 8192, 0x01020304, kSerial)), 0) << errmsg;
    std::string a = answer();
    ASSERT_EQ(a.size(), 28u);
    // The length is given because the text holds a zero byte that would otherwise end it. The
    // layout is type, version and two bytes of flags, then the nonce at offset 4 and the proof at
    // offset 8.
    EXPECT_EQ(a.substr(0, 4), std::string("\x05\x02\x01\x00", 4));
    EXPECT_EQ(a.substr(4, 4), le32(link->localNonce));
    EXPECT_EQ(a.substr(8), proofFor("admin", "s3cret", 0x01020304));

    // A second link gets a nonce of its own.
    uint32_t first = link->localNonce;
    // No start() comes between, so it is the same link that takes a second announce. The hub's
    // nonce is the same too, and the local nonce must still change.
    ASSERT_EQ(message(announce(2, 8192, 0x01020304, kSerial)), 0);
    capture.take();
    EXPECT_NE(link->localNonce, first);
}

// One verdict of the hub and what must follow. message is the expected start of the error text, or
// null where none is checked.
struct ResultCase {
    const char *name;
    const char *url;
    int flags;
    enum { None, Right, Wrong } proof;
    tarnErrorCode result;
    const char *message;
    int adminAccess;
};

TEST_F(WsAuth, TheHubsResultIsCheckedBeforeTheLinkIsReady) {
    // In these cases flag 1 comes with a proof and flag 2 with write access. A link with
    // credentials needs a matching proof, and the user admin also needs write access. adminAccess
    // follows flag 2 even where the link is refused, as in "admin granted, without password".
    const ResultCase cases[] = {
        {"no credentials, no password", "ws://127.0.0.1:9", 0, ResultCase::None, 0, nullptr, 0},
        {"write access granted", "ws://127.0.0.1:9", 2, ResultCase::None, 0, nullptr, 1},
        {"right proof", "ws://user:pw@127.0.0.1:9", 1, ResultCase::Right, 0, nullptr, 0},
        {"right proof, admin", "ws://admin:pw@127.0.0.1:9", 3, ResultCase::Right, 0, nullptr, 1},
        {"wrong proof", "ws://user:pw@127.0.0.1:9", 1, ResultCase::Wrong, TARN_UNAUTHORIZED,
         "Authentication as user failed (tarntcp:", 0},
        {"hub without password", "ws://user:pw@127.0.0.1:9", 0, ResultCase::None, TARN_UNAUTHORIZED,
         "Authentication error : hub has no password for user", 0},
        {"admin without write access", "ws://admin:pw@127.0.0.1:9", 0, ResultCase::None,
         TARN_UNAUTHORIZED, "Authentication as admin failed", 0},
        {"admin granted, without password", "ws://admin:pw@127.0.0.1:9", 2, ResultCase::None,
         TARN_UNAUTHORIZED, "Authentication error : hub has no password for admin", 1},
        {"a proof without credentials", "ws://127.0.0.1:9", 1, ResultCase::Wrong, TARN_UNAUTHORIZED,
         "Authentication as  failed (tarntcp:", 0},
    };
    for (const ResultCase &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.url);
        ASSERT_EQ(message(announce(2, 8192, 0x55667788, kSerial)), 0) << errmsg;
        capture.take();
        std::string proof(20, '\0');
        if (c.proof == ResultCase::Right) {
            std::string url = c.url;
            std::string user = url.substr(5, url.find(':', 5) - 5);
            // The nonce exists only once the announce has been processed, so the proof cannot be
            // prepared in the table.
            proof = proofFor(user, "pw", link->localNonce);
        } else if (c.proof == ResultCase::Wrong) {
            proof = proofFor("user", "wrong", link->localNonce);
        }
        EXPECT_EQ(message(authResult(c.flags, proof)), c.result);
        if (c.message) {
            // rfind with position 0 matches only at the start, which leaves the (tag:line) suffix
            // out of the comparison.
            EXPECT_EQ(std::string(errmsg).rfind(c.message, 0), 0u) << errmsg;
        }
        EXPECT_EQ(hub->adminAccess, c.adminAccess);
        bool ready = c.result == 0;
        // A refusal is reported by the return value alone; neither the link nor the hub changes
        // its state here.
        EXPECT_EQ(tarnWsLinkState(link), ready ? WS_READY : WS_AUTHENTICATING);
        EXPECT_EQ(tarnHubLinkState(hub),
                  ready ? TARN_HUB_LINK_CONNECTED : TARN_HUB_LINK_CONNECTING);
    }
}

TEST_F(WsAuth, ReadinessResetsTheRetryStateAndMeasuresTheRoundTrip) {
    start("ws://127.0.0.1:9");
    // Values of an earlier failed attempt, different from what readiness must set, so that the
    // reset shows.
    link->attemptCount = 3;
    link->retryDelayMs = 4000;
    ASSERT_EQ(message(announce(2, 1024, 1, kSerial)), 0);
    ASSERT_EQ(message(authResult(0, std::string(20, '\0'))), 0);
    EXPECT_EQ(link->attemptCount, 0);
    EXPECT_EQ(link->retryDelayMs, 500u);
    // A small window raises a very short round trip to at least 7 ms.
    EXPECT_GE(link->rttMs, 7u);
}

} // namespace
