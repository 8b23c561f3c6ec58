// The link's handshake and framing against an RFC 6455 server nobody here wrote (Debian's
// python3-websockets, in tests/integration/ws_peer.py), which refuses unmasked client frames
// and bad keys on its own.
#include "tests/integration/ws_client.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

using namespace testsupport;
using wsclient::LinkClient;
using wsclient::Reply;
using wsclient::waitLine;

namespace {

// The digest is written high nibble first, so a byte 0x2f becomes "2f". SHA-1 yields 20 bytes and
// thus 40 lower-case digits, the form that has to match what the peer prints.
std::string sha1Hex(const std::string &data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha1(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; i++) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// A POST of exactly total bytes, header included.
std::string echoRequest(size_t total) {
    // The header grows with the number of digits in Content-Length, so the body length is found by
    // trying. The header takes 41 bytes plus those digits: a total of 124 gives 41 + 2 + 81, a
    // total of 65536 gives 41 + 5 + 65490.
    for (size_t body = 0; body < total; body++) {
        std::string head =
            "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
        if (head.size() + body == total) {
            std::string b;
            // The pattern repeats every 23 bytes, which does not divide the 124 data bytes of a
            // full frame, so lost or swapped frames change the hash.
            for (size_t i = 0; i < body; i++) b += (char)('A' + i % 23);
            return head + b;
        }
    }
    // Some totals cannot be built: 9 body bytes make 51 and 10 make 53, so 52 ends here. Callers
    // check the size they got.
    return "";
}

class WsFraming : public ::testing::Test {
  protected:
    void SetUp() override {
        startPeer({});
        ASSERT_TRUE(client.start("ws://127.0.0.1:" + std::to_string(port)));
        ASSERT_TRUE(client.waitConnected()) << client.lastError();
    }
    // The client stops before the peer, so that its link does not see the peer vanish and start
    // reconnecting. The output is read last, once the peer can add nothing more.
    void TearDown() override {
        client.stop();
        peer.stop();
        if (HasFailure()) {
            std::cerr << "peer output:\n" << readFile(out) << readFile(dir.path() + "/peer.err");
        }
    }
    // Returns once the port accepts connections, so the client's first attempt finds a listener.
    // The options let a derived fixture give the peer credentials.
    void startPeer(const std::vector<std::string> &options) {
        port = freeLoopbackPort();
        out = dir.path() + "/peer.txt";
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         TARN_SOURCE_DIR "/tests/integration/ws_peer.py", "--port",
                                         std::to_string(port)};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(peer.start(argv, {}, out, dir.path() + "/peer.err"));
        ASSERT_TRUE(waitForPort(port, 10000)) << readFile(dir.path() + "/peer.err");
    }

    // Declared first and so destroyed last: the directory outlives the peer, whose output files
    // lie in it.
    TempDir dir;
    std::string out;
    int port = 0;
    ChildProcess peer;
    LinkClient client;
};

TEST_F(WsFraming, TheUpgradeAndTheAuthenticationAreAccepted) {
    // The space after the number keeps "connection 1" from matching "connection 10".
    std::string c = waitLine(out, "connection 1 ");
    EXPECT_NE(c.find("path=/not.byn version=13 upgrade=websocket"), std::string::npos) << c;
    EXPECT_NE(c.find("connection=keep-alive, Upgrade host=127.0.0.1 agent=Tarnwick"),
              std::string::npos)
        << c;
    // Without credentials the answer to a version 1 announce: version 1, no flags, no nonce,
    // no proof.
    EXPECT_EQ(waitLine(out, "auth "), "auth 2805010000" + std::string(48, '0'));
}

// Each message spends one of its 125 bytes on the link's own header and carries at most 124 of the
// request. So 125 bytes go out as 125 + 2, and 65536 as 528 full messages (65472 bytes) and one of
// 65.
TEST_F(WsFraming, RequestsAtTheLengthFormBoundariesGoOutIn125ByteFrames) {
    struct {
        size_t size;
        const char *messages;
    } cases[] = {{124, "messages=125"},
                 {125, "messages=125 2"},
                 {126, "messages=125 3"},
                 {65536, "messages=125*528 65"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string request = echoRequest(c.size);
        ASSERT_EQ(request.size(), c.size);
        Reply r = client.request(request);
        ASSERT_EQ(r.status, 1) << r.message;
        std::string expected = std::to_string(c.size) + " " + sha1Hex(request);
        EXPECT_EQ(wsclient::bodyOf(r.bytes), expected);
        // The peer writes its lines on its own schedule, so the line is waited for even though the
        // reply is already here.
        std::string line = waitLine(out, "request 1 POST /echo bytes=" + std::to_string(c.size));
        EXPECT_NE(line.find("sha1=" + sha1Hex(request) + " " + c.messages), std::string::npos)
            << line;
    }
    EXPECT_NE(waitLine(out, "client-close 1"), "");
}

TEST_F(WsFraming, AFragmentedReplyIsReassembled) {
    Reply r = client.request("GET /fragmented?n=1500 \r\n\r\n");
    ASSERT_EQ(r.status, 1) << r.message;
    std::string body = wsclient::bodyOf(r.bytes);
    ASSERT_EQ(body.size(), 1500u);
    // Checking each position, not only the size, catches fragments joined in the wrong order.
    for (size_t i = 0; i < body.size(); i++) ASSERT_EQ(body[i], (char)('a' + i % 26)) << i;
}

TEST_F(WsFraming, APingIsAnswered) {
    Reply r = client.request("GET /ping \r\n\r\n");
    ASSERT_EQ(r.status, 1) << r.message;
    EXPECT_EQ(wsclient::bodyOf(r.bytes), "pong");
    EXPECT_NE(waitLine(out, "pong 1"), "");
}

// The request under way must fail with the link, while a later one succeeds on the second
// connection.
TEST_F(WsFraming, ACloseIsAnsweredAndTheLinkComesBack) {
    Reply r = client.request("GET /close \r\n\r\n");
    EXPECT_EQ(r.status, TARN_IO_ERROR);
    EXPECT_NE(r.message.find("WebSocket connection close received"), std::string::npos)
        << r.message;
    EXPECT_EQ(waitLine(out, "closed 1 "), "closed 1 code=1000");
    EXPECT_NE(waitLine(out, "connection 2 "), "");
    ASSERT_TRUE(client.waitConnected());
    Reply again = client.request(echoRequest(200));
    EXPECT_EQ(again.status, 1) << again.message;
}

// 126 bytes is the first length that needs the 16-bit form, 65536 the first that needs the 64-bit
// form.
TEST_F(WsFraming, ExtendedLengthFramesFromThePeerAreRefused) {
    for (int n : {126, 65536}) {
        SCOPED_TRACE(n);
        Reply r = client.request("GET /long?n=" + std::to_string(n) + " \r\n\r\n");
        EXPECT_EQ(r.status, TARN_IO_ERROR);
        EXPECT_NE(r.message.find("Unsupported long WebSocket frame"), std::string::npos)
            << r.message;
        // Each refusal costs the link, so the next request has to wait for a new one. Two refusals
        // lead to connection 3.
        ASSERT_TRUE(client.waitConnected()) << client.lastError();
    }
    EXPECT_NE(waitLine(out, "connection 3 "), "");
}

// The proofs in both directions, checked by a peer that computes them with Python's hashlib.
class WsPeerAuth : public WsFraming {
  protected:
    // Starts the peer only: each test starts the client itself, with its own password in the URL.
    void SetUp() override { startPeer({"--user", "alice", "--password", "wonderland"}); }
};

TEST_F(WsPeerAuth, TheRightPasswordIsProvedBothWays) {
    ASSERT_TRUE(client.start("ws://alice:wonderland@127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(client.waitConnected()) << client.lastError();
    EXPECT_EQ(waitLine(out, "proof "), "proof ok");
    EXPECT_EQ(client.hub()->adminAccess, 1);
}

TEST_F(WsPeerAuth, TheWrongPasswordFailsOnTheHubsProofAndIsNotRetried) {
    ASSERT_TRUE(client.start("ws://alice:looking-glass@127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(wsclient::waitFor([&] { return client.hubState() == TARN_HUB_LINK_CLOSED; }, 5000))
        << client.lastError();
    EXPECT_EQ(waitLine(out, "proof "), "proof bad");
    EXPECT_EQ(client.lastError().rfind("Authentication as alice failed (tarntcp:", 0), 0u)
        << client.lastError();
    wsclient::sleepMs(1200); // the first retry would have come after 500 ms
    // A timeout of 0 looks at the file just once.
    EXPECT_EQ(waitLine(out, "connection 2 ", 0), "");
}

} // namespace
