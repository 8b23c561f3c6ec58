// The HTTP exchange's handling of raw bytes: how a reply's first bytes are recognised, when a
// closed reply is whole, chunked bodies, and the header that goes out.
#include "transport/tarntcp_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const uint8_t *bytes(const std::string &s) {
    return (const uint8_t *)s.data();
}

TEST(HttpReplyRecognition, FirstBytesDecideHowTheReplyIsRead) {
    const struct {
        std::string data;
        int kind;
    } cases[] = {
        {std::string("0K\r\n\r\n\r\n"), TARN_REPLY_KEEPALIVE_END},
        {std::string("0K\r\n\r\n\r\nX"), TARN_REPLY_WAIT},        // not the bare completion...
        {std::string("0K\r\n\r\n\r\nXYZA"), TARN_REPLY_READABLE}, // ...but 12 bytes of a reply
        {std::string("0K\r\n"), TARN_REPLY_WAIT},
        {std::string("OK\r\n"), TARN_REPLY_READABLE},
        {std::string("OK\r\n\r\n{}"), TARN_REPLY_READABLE},
        {std::string("HTTP/1"), TARN_REPLY_WAIT}, // six bytes of "HTTP/1.1"
        {std::string("HTTP/1.1 40"), TARN_REPLY_WAIT},
        {std::string("HTTP/1.1 401"), TARN_REPLY_UNAUTHORIZED},
        {std::string("HTTP/1.1 401 Unauthorized\r\n"), TARN_REPLY_UNAUTHORIZED},
        {std::string("HTTP/1.1 200"), TARN_REPLY_READABLE},
        {std::string("HTTP/1.0 401"), TARN_REPLY_READABLE},
        {std::string("HTTP/1.1 404 Not Found\r\n"), TARN_REPLY_READABLE},
        {std::string("garbage-of-12"), TARN_REPLY_READABLE},
        {std::string(""), TARN_REPLY_WAIT},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tarnHttpClassifyReply(bytes(c.data), (int)c.data.size()), c.kind) << c.data;
}

TEST(HttpReplyRecognition, AClosedReplyIsWholeOnlyWithItsHeaderAndDeclaredLength) {
    const struct {
        std::string data;
        int whole;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 1},
        {"HTTP/1.1 200 OK\r\ncontent-length:5\r\n\r\nhello, and more", 1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", 0},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", 0}, // header never ended
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nany length", 1},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 99\r\n\r\n", 1},
        {"OK\r\n\r\npartial", 1}, // the hubs' own form ends with the close
        {"0K\r\n", 1},
        {"", 1},    // closed before a byte came: the normal end
        {"HTT", 0}, // may be the start of a status line
        {"OK\r", 1},
        // A header too long to follow is taken as it comes.
        {"HTTP/1.1 200 OK\r\nX: " + std::string(600, 'y') + "\r\n\r\n", 1},
    };
    for (const auto &c : cases) {
        // Whole, and a byte at a time: the reader may have taken the first bytes already.
        tarnReplyTracker whole, bytewise;
        tarnReplyTrackReset(&whole);
        tarnReplyTrackReset(&bytewise);
        tarnReplyTrackFeed(&whole, bytes(c.data), (int)c.data.size());
        for (size_t i = 0; i < c.data.size(); i++)
            tarnReplyTrackFeed(&bytewise, bytes(c.data) + i, 1);
        EXPECT_EQ(tarnReplyTrackComplete(&whole), c.whole) << c.data;
        EXPECT_EQ(tarnReplyTrackComplete(&bytewise), c.whole) << c.data;
    }
}

TEST(HttpReplyRecognition, ChunkedBodiesAreJoinedBehindTheHeader) {
    const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        std::string data;
        std::string decoded; // empty: the reply stays as it is
    } cases[] = {
        {header + "5\r\nHello\r\n7\r\n, world\r\n1\r\n!\r\n0\r\n\r\n", header + "Hello, world!"},
        {header + "a;name=value\r\n0123456789\r\n0\r\n\r\n", header + "0123456789"},
        {header + "5\nHello\n0\n\n", header + "Hello"},
        // A size line without digits, or a cut reply, ends the body with what came.
        {header + "3\r\nabc\r\nzz\r\ndef\r\n", header + "abc"},
        {header + "10\r\nshort", header + "short"},
        {header + "FFFFFFFFFFFF\r\nxy", header + "xy"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding : Chunked \r\n\r\n2\r\nok\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding : Chunked \r\n\r\nok"},
    };
    for (const auto &c : cases) {
        uint8_t *out = nullptr;
        int n = tarnHttpDecodeReply(bytes(c.data), (int)c.data.size(), &out);
        ASSERT_NE(out, nullptr) << c.data;
        EXPECT_EQ(std::string((const char *)out, (size_t)n), c.decoded);
        free(out);
    }
    const std::string unchanged[] = {
        "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", // no end of header
        "OK\r\n\r\n3\r\nabc",
    };
    for (const std::string &data : unchanged) {
        uint8_t *out = nullptr;
        EXPECT_EQ(tarnHttpDecodeReply(bytes(data), (int)data.size(), &out), (int)data.size());
        EXPECT_EQ(out, nullptr) << data;
    }
}

TEST(HttpRequestHeader, OnlyTheContentTypeTravelsWithHostAndConnection) {
    const struct {
        std::string stored;
        const char *auth;
        int keepAlive;
        std::string sent;
    } cases[] = {
        {"GET /api.json ", nullptr, 0,
         "GET /api.json \r\nHost: 10.0.0.1\r\nConnection: close\r\n\r\n"},
        {"GET /api/module?x=1&. ", nullptr, 1, "GET /api/module?x=1&. \r\nHost: 10.0.0.1\r\n\r\n"},
        {"POST /upload.html HTTP/1.1\r\nHost: wrong\r\nContent-Type: multipart/form-data; "
         "boundary=B\r\nAuthorization: Basic x\r\nContent-Typo: no\r\nConnection: "
         "keep-alive\r\n\r\n",
         "Authorization: Digest a\r\n", 0,
         "POST /upload.html HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
         "Authorization: Digest a\r\nHost: 10.0.0.1\r\nConnection: close\r\n\r\n"},
        // A header that already went out once (a re-send after a challenge) comes out the same.
        {"GET /not.byn HTTP/1.1\r\nHost: 10.0.0.1\r\nConnection: close\r\n\r\n", nullptr, 0,
         "GET /not.byn HTTP/1.1\r\nHost: 10.0.0.1\r\nConnection: close\r\n\r\n"},
    };
    for (const auto &c : cases) {
        char buffer[512];
        snprintf(buffer, sizeof buffer, "%s", c.stored.c_str());
        int n = tarnHttpRewriteHeader(buffer, sizeof buffer, c.auth, "10.0.0.1", c.keepAlive);
        EXPECT_EQ(std::string(buffer), c.sent);
        EXPECT_EQ(n, (int)c.sent.size());
    }
    char tight[40] = "GET /api.json ";
    EXPECT_EQ(tarnHttpRewriteHeader(tight, sizeof tight, nullptr, "10.0.0.1", 0), -1);
    EXPECT_STREQ(tight, "GET /api.json "); // left as it was
}

} // namespace
