// The request engine against a scripted peer on loopback: keep-alive reuse, faults, Digest
// re-authentication, busy objects and asynchronous completion.
#include "core/tarnhub.h"
#include "tests/unit/tarnapi_fixture.h"
#include "tests/unit/tarntcp_peer.h"
#include "tests/unit/tarntcp_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using tarntest::LogCapture;
using tarntest::messageText;
using tarntest::PeerConnection;
using tarntest::runSync;
using tarntest::ScriptedPeer;

// The first character is the digit zero, not the letter O. These exact eight bytes mark a finished
// reply on a connection that stays open, so the client needs no close to know it is complete.
const std::string kKeepAliveEnd = "0K\r\n\r\n\r\n";

// Gives a test one hub and one request object, both created by connectTo(). A test starts its
// ScriptedPeer first, passes that port to connectTo(), then sends through req. TearDown releases
// both, so a test that returns early on a failed assertion still cleans up.
class TcpEngine : public tarntest::CoreTest {
  protected:
    void TearDown() override {
        // The request was created from the hub, so it goes first, while the hub still exists.
        tarnReqFree(req);
        tarnHubDestroy(hub);
        CoreTest::TearDown();
    }
    // Credentials are pasted in front of the address, so they are either empty or end in "@", as
    // in "user:pw@". The call overwrites hub and req without freeing them, so a test that calls it
    // repeatedly must free the old pair first. A failed ASSERT here leaves only this helper; the
    // calling test runs on.
    void connectTo(const std::string &credentials, int port) {
        char errmsg[TARN_ERRMSG_SIZE] = "";
        std::string url = "http://" + credentials + "127.0.0.1:" + std::to_string(port);
        ASSERT_EQ(tarnHubCreate(url.c_str(), &hub, errmsg), TARN_SUCCESS) << errmsg;
        req = tarnReqNew(hub);
        ASSERT_NE(req, nullptr);
    }
    tarnHubRecord *hub = nullptr;
    tarnTcpRequest *req = nullptr;
};

TEST_F(TcpEngine, KeepAliveRequestsShareOneConnection) {
    ScriptedPeer peer([&](PeerConnection &c, int) {
        for (int i = 0; i < 3; i++) {
            std::string head = c.readHead();
            // An empty head means that the client closed or that no whole head came in time, so
            // the script gives up and the connection is closed.
            if (head.empty()) return;
            peer.record(head);
            // Replies 0 and 1 end with the keep-alive mark and leave the connection open. Reply 2
            // has no such mark: it ends when the script returns and the peer closes.
            c.send(i < 2 ? kKeepAliveEnd : "OK\r\n\r\ndone");
        }
    });
    connectTo("", peer.port());
    // The "&. " ending makes this a keep-alive request: its head goes out without a Connection
    // line, while the third request, which lacks that ending, is sent with "Connection: close".
    auto first = runSync(req, "GET /api/module?luminosity=1&. \r\n\r\n", 5000);
    EXPECT_EQ(first.status, 1) << first.errmsg;
    // The completion reads back as a plain "OK" line.
    EXPECT_EQ(first.body, "OK\r\n\r\n\r\n");
    // The finished request leaves its socket here for the next one to take over.
    EXPECT_NE(req->reuseSocket, TARN_NO_SOCKET);
    EXPECT_EQ(runSync(req, "GET /api/module?luminosity=2&. \r\n\r\n", 5000).status, 1);
    auto last = runSync(req, "GET /api.json \r\n\r\n", 5000);
    EXPECT_EQ(last.status, 1) << last.errmsg;
    EXPECT_EQ(last.body, "OK\r\n\r\ndone");
    // One accepted connection for three requests proves the reuse; the replies alone would look
    // the same over three connections.
    EXPECT_EQ(peer.connections(), 1);

    auto heads = peer.heads();
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0], "GET /api/module?luminosity=1&. \r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(heads[2], "GET /api.json \r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST_F(TcpEngine, AKeptConnectionTheHubClosedIsReplaced) {
    ScriptedPeer peer([](PeerConnection &c, int) {
        if (!c.readHead().empty()) c.send(kKeepAliveEnd);
    }); // the connection closes after one request
    connectTo("", peer.port());
    EXPECT_EQ(runSync(req, "GET /a?x&. \r\n\r\n", 5000).status, 1);
    // Give the close time to arrive, so that the kept connection reads as closed.
    for (int i = 0; i < 100 && peer.connections() == 1; i++) {
        // A connection closed by the other side becomes readable, so waiting for read detects the
        // close without consuming anything. The loop gives it up to 100 waits of 20 ms, about 2 s.
        tarnSocketWaitEntry e = {req->reuseSocket, TARN_SOCKET_READ, 0};
        if (tarnSocketWait(&e, 1, 20) > 0) break;
    }
    auto again = runSync(req, "GET /a?y&. \r\n\r\n", 5000);
    EXPECT_EQ(again.status, 1) << again.errmsg;
    // The second request succeeded although the kept socket was dead, so it must have gone out
    // over a new connection.
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(TcpEngine, LargeRepliesArriveWhole) {
    std::string body(300000, 'x');
    // Marks every 997th byte with a changing letter: index 0 gets 'a', 997 gets 'j' (997 % 26 =
    // 9), 1994 gets 's'. In a body of nothing but 'x', a lost and a repeated block could cancel
    // out unnoticed.
    for (size_t i = 0; i < body.size(); i += 997) body[i] = (char)('a' + i % 26);
    ScriptedPeer peer([&](PeerConnection &c, int) {
        if (!c.readHead().empty()) c.send("OK\r\n\r\n" + body);
    });
    connectTo("", peer.port());
    auto r = runSync(req, "GET /big.bin \r\n\r\n", 5000, 400);
    EXPECT_EQ(r.status, 1) << r.errmsg;
    EXPECT_EQ(r.body, "OK\r\n\r\n" + body);
}

TEST_F(TcpEngine, FaultsEndTheRequestWithTheirReason) {
    const struct {
        const char *name;
        std::string reply; // sent after the request head, then the peer closes
        // Negative for a failure, 1 for a finished request. The 404 case expects 1, because a
        // complete reply counts as success whatever its HTTP status.
        int status;
        const char *message;
    } cases[] = {
        {"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", TARN_IO_ERROR,
         "Connection closed before the end of the reply"},
        {"header without end", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
         TARN_IO_ERROR, "Connection closed before the end of the reply"},
        {"first line cut", "HTTP/1", TARN_IO_ERROR,
         "Connection closed before the end of the reply"},
        {"whole reply", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&](PeerConnection &conn, int) {
            if (!conn.readHead().empty()) conn.send(c.reply);
        });
        // Releases the previous case's pair before connectTo() overwrites the pointers. Each case
        // has its own peer and port, so the hub cannot be carried over.
        tarnReqFree(req);
        tarnHubDestroy(hub);
        connectTo("", peer.port());
        auto r = runSync(req, "GET /api.json \r\n\r\n", 5000);
        EXPECT_EQ(r.status, c.status) << r.errmsg;
        if (c.status < 0) {
            EXPECT_EQ(messageText(r.errmsg), c.message);
        }
        // What came stays readable; the connection is never kept after a failure.
        EXPECT_EQ(r.body, c.reply);
        EXPECT_EQ(req->reuseSocket, TARN_NO_SOCKET);
    }
}

TEST_F(TcpEngine, ARefusedConnectionFailsAtOnce) {
    // A port that was just free: nothing listens there.
    ScriptedPeer gone([](PeerConnection &, int) {});
    int port = gone.port();
    // Joins the listener thread and closes the listening socket, so the connection attempts below
    // find nobody on that port.
    gone.stop();
    connectTo("", port);
    auto r = runSync(req, "GET /api.json \r\n\r\n", 5000);
    EXPECT_EQ(r.status, TARN_IO_ERROR);
    EXPECT_EQ(messageText(r.errmsg), "Unable to connect to server");
    // The failure also stays readable from the request object afterwards, not just from the call
    // that reported it.
    EXPECT_EQ(tarnReqStatus(req, nullptr), TARN_IO_ERROR);

    uint8_t *reply = nullptr;
    char errmsg[TARN_ERRMSG_SIZE] = "";
    EXPECT_EQ(tarnTcpDownload("127.0.0.1", (uint16_t)port, "/info.json", 5000, &reply, errmsg),
              TARN_IO_ERROR);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(messageText(errmsg), "Unable to connect to server");
}

TEST_F(TcpEngine, ARequestThatStallsPastItsTimeOutFails) {
    ScriptedPeer peer([](PeerConnection &c, int) {
        // Stays silent for up to 15 s, well past the 5 s rule, so the request has to end by its
        // own time-out and not because the peer closed.
        if (!c.readHead().empty()) c.waitClosed(15000);
    });
    connectTo("", peer.port());
    // The time-out only strikes after 5 s without traffic, however short it is.
    auto r = runSync(req, "GET /api.json \r\n\r\n", 500, 12);
    EXPECT_EQ(r.status, TARN_TIMEOUT);
    std::string text = messageText(r.errmsg);
    // rfind with position 0 can match only at the start, which makes it a "begins with" test.
    EXPECT_EQ(text.rfind("TCP request took too long (", 0), 0u) << text;
    // atoi reads the digits right after the prefix and stops at the first other character, giving
    // the elapsed milliseconds.
    int elapsed = atoi(text.c_str() + strlen("TCP request took too long ("));
    EXPECT_GE(elapsed, 5000);
}

// Checks the rule without traffic or real waiting: the request's clock fields are set back by
// hand. The cases time out only when the time-out is not zero, the request has been open longer
// than it, and the latest read or write is more than 5 s old.
TEST_F(TcpEngine, TimeOutRuleWaitsForSilence) {
    connectTo("", 9);
    const struct {
        // All in milliseconds; the last three are ages, subtracted from the current tick count
        // below.
        uint64_t timeoutMs, openedAgo, lastWriteAgo, lastReadAgo;
        tarnErrorCode rc;
    } cases[] = {
        {1000, 20000, 20000, 4000, TARN_SUCCESS}, // a byte 4 s ago keeps it alive
        {1000, 20000, 20000, 6000, TARN_TIMEOUT},   {1000, 20000, 5500, 20000, TARN_TIMEOUT},
        {30000, 20000, 20000, 20000, TARN_SUCCESS}, // within its time-out
        {0, 900000, 900000, 900000, TARN_SUCCESS},  // no time-out at all
    };
    for (const auto &c : cases) {
        uint64_t now = tarnapiTickCount();
        // A case that timed out leaves TARN_TIMEOUT in the status, which must not carry over into
        // the next one.
        req->status = 0;
        req->timeoutMs = c.timeoutMs;
        req->openTime = now - c.openedAgo;
        req->lastWriteTime = now - c.lastWriteAgo;
        req->lastReadTime = now - c.lastReadAgo;
        char errmsg[TARN_ERRMSG_SIZE] = "";
        EXPECT_EQ(tarnReqCheckTimeout(req, errmsg), c.rc) << c.openedAgo << " " << c.lastReadAgo;
        if (c.rc == TARN_TIMEOUT) {
            EXPECT_EQ(tarnReqStatus(req, nullptr), TARN_TIMEOUT);
            // The leading 2 shows that the message reports the time since opening (20000 ms or
            // slightly more) and not the length of the silence, which is 6000 or 5500 ms in these
            // cases.
            EXPECT_EQ(std::string(errmsg).rfind("TCP request took too long (2", 0), 0u) << errmsg;
        }
    }
}

// Digest challenges as a hub sends them.
std::string challenge(const std::string &scheme, const std::string &qop,
                      const std::string &nonce = "n1") {
    // The challenge carries no opaque value, which is why the answers are later expected to hold
    // an empty one.
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + scheme + " realm=\"hub\", qop=\"" +
           qop + "\", nonce=\"" + nonce + "\"\r\nContent-Length: 0\r\n\r\n";
}

// Returns the value of the first "key=" in the head, with quotes removed. It is a plain substring
// search, so looking up "nonce" relies on that field standing before "cnonce". A missing field and
// an empty quoted one both give "".
std::string field(const std::string &head, const std::string &key) {
    size_t at = head.find(key + "=");
    if (at == std::string::npos) return "";
    size_t from = at + key.size() + 1;
    if (head[from] == '"') return head.substr(from + 1, head.find('"', from + 1) - from - 1);
    // An unquoted value runs to the next comma or line end: "nc=00000001, " gives 00000001.
    return head.substr(from, head.find_first_of(",\r", from) - from);
}

TEST_F(TcpEngine, DigestChallengesAreAnsweredOrRefused) {
    const struct {
        const char *name;
        std::string credentials;
        std::string challenge;
        int challenges; // 401 replies before the hub lets the request through (-1: never)
        int status;
        // An answer to a challenge travels on a new connection: one 401 and then success makes 2,
        // while a challenge that cannot be answered ends the request after 1.
        int connections;
    } cases[] = {
        {"answered", "user:pw@", challenge("Digest", "auth"), 1, 1, 2},
        {"fifth 401 ends it", "user:pw@", challenge("Digest", "auth"), -1, TARN_UNAUTHORIZED, 5},
        {"no user name", "", challenge("Digest", "auth"), 1, TARN_UNAUTHORIZED, 1},
        {"basic scheme", "user:pw@", challenge("Basic", "auth"), 1, TARN_UNAUTHORIZED, 1},
        {"qop list", "user:pw@", challenge("Digest", "auth,auth-int"), 1, TARN_UNAUTHORIZED, 1},
        {"no challenge", "user:pw@", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", 1,
         TARN_UNAUTHORIZED, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&](PeerConnection &conn, int index) {
            std::string head = conn.readHead();
            if (head.empty()) return;
            peer.record(head);
            // With challenges = 1, connection 0 gets the 401 and connection 1 the data; with -1
            // each connection is refused.
            if (c.challenges < 0 || index < c.challenges) {
                // The challenge line arrives in two pieces: the first is not enough to answer.
                size_t cut = c.challenge.find("nonce=");
                // The case without a challenge line has no nonce to cut at, so it is split in the
                // middle.
                if (cut == std::string::npos) cut = c.challenge.size() / 2;
                conn.send(c.challenge.substr(0, cut));
                // The pause makes it likely that the pieces arrive in separate reads; sent back to
                // back, TCP may deliver them as one.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                conn.send(c.challenge.substr(cut));
                // Keeps the connection open so that the client must act on the bytes of the
                // challenge, not on a close by the peer.
                conn.waitClosed(2000);
            } else {
                conn.send("OK\r\n\r\nsecret data");
            }
        });
        tarnReqFree(req);
        tarnHubDestroy(hub);
        connectTo(c.credentials, peer.port());
        auto r = runSync(req, "GET /api.json \r\n\r\n", 5000);
        EXPECT_EQ(r.status, c.status) << r.errmsg;
        EXPECT_EQ(peer.connections(), c.connections);
        if (c.status == TARN_UNAUTHORIZED) {
            EXPECT_EQ(messageText(r.errmsg), "Access denied, authorization required");
            EXPECT_EQ(r.body.find("secret"), std::string::npos);
        } else {
            EXPECT_EQ(r.body, "OK\r\n\r\nsecret data");
        }
        auto heads = peer.heads();
        ASSERT_FALSE(heads.empty());
        // The first request goes out without credentials even when the URL holds them; they are
        // used only to answer a challenge.
        EXPECT_EQ(heads[0].find("Authorization"), std::string::npos);
        for (size_t i = 1; i < heads.size(); i++) {
            // The count is 1 in each answer, even in the case with five 401 replies that repeat
            // the same nonce, because a new challenge restarts it.
            EXPECT_EQ(field(heads[i], "nc"), "00000001");
            EXPECT_EQ(field(heads[i], "username"), "user");
            EXPECT_EQ(field(heads[i], "uri"), "/api.json");
            EXPECT_EQ(field(heads[i], "opaque"), "");
            // field() cannot tell an empty value from a missing one, so this checks that the empty
            // opaque is really sent.
            EXPECT_NE(heads[i].find("opaque=\"\""), std::string::npos);
        }
    }
}

TEST_F(TcpEngine, NonceCountRunsOnUntilANewChallenge) {
    ScriptedPeer peer([&](PeerConnection &conn, int index) {
        std::string head = conn.readHead();
        if (head.empty()) return;
        peer.record(head);
        // Connections 0 and 3 are challenged, with different nonces.
        if (index == 0 || index == 3) {
            conn.send(challenge("Digest", "auth", index == 0 ? "first" : "second"));
            conn.waitClosed(2000);
        } else {
            conn.send("OK\r\n\r\n");
        }
    });
    connectTo("user:pw@", peer.port());
    // Three requests use five connections: the first takes 0 (challenged) and 1, the second takes
    // 2 with the known nonce, and the third takes 3 (challenged anew) and 4.
    for (int i = 0; i < 3; i++) EXPECT_EQ(runSync(req, "GET /x \r\n\r\n", 5000).status, 1);
    auto heads = peer.heads();
    ASSERT_EQ(heads.size(), 5u);
    const char *expected[][2] = {{"", ""},
                                 {"first", "00000001"},
                                 {"first", "00000002"},
                                 {"first", "00000003"},
                                 {"second", "00000001"}};
    for (size_t i = 0; i < heads.size(); i++) {
        EXPECT_EQ(field(heads[i], "nonce"), expected[i][0]) << i;
        EXPECT_EQ(field(heads[i], "nc"), expected[i][1]) << i;
    }
    // The client nonce changes from request to request, even while the hub's nonce stays the same.
    EXPECT_NE(field(heads[1], "cnonce"), field(heads[2], "cnonce"));
}

TEST_F(TcpEngine, PostSendsItsBodyAfterTheRewrittenHeader) {
    // The body holds a blank line and control bytes of its own, so the header must be taken to end
    // at the first blank line and the rest passed on untouched.
    std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\x01\x02\r\n--B--\r\n";
    std::string received;
    ScriptedPeer peer([&](PeerConnection &c, int) {
        std::string head = c.readHead();
        peer.record(head);
        // The request declares no Content-Length, so the script reads as many bytes as the test
        // knows the body to have.
        received = c.readBytes(body.size());
        c.send("OK\r\n\r\n");
    });
    connectTo("", peer.port());
    std::string request = "POST /upload.html HTTP/1.1\r\nX-Extra: 1\r\nContent-Type: "
                          "multipart/form-data; boundary=B\r\n\r\n" +
                          body;
    EXPECT_EQ(runSync(req, request, 5000).status, 1);
    // Joins the peer's thread, which writes the received string; without this the test could read
    // it while it is being changed.
    peer.stop();
    EXPECT_EQ(peer.heads().at(0),
              "POST /upload.html HTTP/1.1\r\nContent-Type: multipart/form-data; "
              "boundary=B\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(received, body);
}

TEST_F(TcpEngine, ABusyObjectRefusesOrWaitsForThePreviousRequest) {
    ScriptedPeer peer([](PeerConnection &c, int) {
        // Never replies, so the first request stays busy until it is closed or 3 s have passed.
        if (!c.readHead().empty()) c.waitClosed(3000);
    });
    connectTo("", peer.port());
    char errmsg[TARN_ERRMSG_SIZE] = "";
    const char get[] = "GET /slow \r\n\r\n";
    // The second argument is how long to wait for a previous request, in milliseconds: 0 refuses
    // at once with TARN_DEVICE_BUSY, 150 gives up with TARN_TIMEOUT. The length leaves out the
    // string's terminating zero.
    ASSERT_EQ(tarnReqOpen(req, 0, get, sizeof get - 1, 5000, nullptr, nullptr, errmsg), 0);
    EXPECT_EQ(tarnReqOpen(req, 0, get, sizeof get - 1, 5000, nullptr, nullptr, errmsg),
              TARN_DEVICE_BUSY);
    EXPECT_EQ(messageText(errmsg), "Device busy");
    // Drops earlier log lines so that the count below covers only the next call.
    LogCapture::clear();
    EXPECT_EQ(tarnReqOpen(req, 150, get, sizeof get - 1, 5000, nullptr, nullptr, errmsg),
              TARN_TIMEOUT);
    EXPECT_EQ(messageText(errmsg), "last TCP request is not finished");
    EXPECT_EQ(LogCapture::count("Last request in not finished after "), 1);

    // Once the first request is closed by another thread, the waiting open goes ahead.
    std::thread closer([&] {
        // Gives the main thread time to be waiting inside tarnReqOpen before the request is
        // closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tarnReqClose(req);
    });
    EXPECT_EQ(tarnReqOpen(req, 5000, get, sizeof get - 1, 5000, nullptr, nullptr, errmsg), 0)
        << errmsg;
    // Join before closing again, so that two tarnReqClose calls cannot overlap. A std::thread
    // destroyed while still joinable would also end the process.
    closer.join();
    // Closing the second request also ends the script's waitClosed early, so the peer stops
    // without its full 3 s wait.
    tarnReqClose(req);
}

// Records what a request's completion callback delivers. Its address is handed over as the context
// pointer, so the object has to outlive the request.
struct Completion {
    int calls = 0;
    std::string data;
    // Starts at 1 because a normal completion reports 0; a callback that never ran therefore
    // cannot pass for a success.
    tarnErrorCode status = 1;
    std::string message;
    static void callback(void *ctx, const uint8_t *data, int length, tarnErrorCode status,
                         const char *message) {
        auto *self = (Completion *)ctx;
        self->calls++;
        // Copies by length and not as a C string, so zero bytes in a reply are kept.
        self->data.assign((const char *)data, (size_t)length);
        self->status = status;
        self->message = message;
    }
};

TEST_F(TcpEngine, AsynchronousRequestsCompleteThroughTheirCallback) {
    ScriptedPeer peer([](PeerConnection &c, int index) {
        if (c.readHead().empty()) return;
        if (index == 0) c.send("OK\r\n\r\n{\"a\":1}");
    }); // the second connection closes without a byte
    connectTo("", peer.port());
    for (int round = 0; round < 2; round++) {
        Completion done;
        char errmsg[TARN_ERRMSG_SIZE] = "";
        const char get[] = "GET /api/x.json \r\n\r\n";
        ASSERT_EQ(
            tarnReqOpen(req, 0, get, sizeof get - 1, 5000, Completion::callback, &done, errmsg), 0);
        // The request advances through these calls, and one may return before the reply is
        // complete. The limit of 20 lets a missing callback fail the check below instead of
        // looping forever.
        for (int i = 0; i < 20 && done.calls == 0; i++) {
            tarnTcpRequest *list[1] = {req};
            ASSERT_EQ(tarnTcpMultiSelectReq(list, 1, &hub->wakeUp, errmsg), 0) << errmsg;
        }
        EXPECT_EQ(done.calls, 1);
        // The callback reports a normal end as 0, whereas tarnReqStatus gives 1 for the same
        // finished request. Round 1 ends this way too: a close before the first byte is a normal,
        // empty reply.
        EXPECT_EQ(done.status, 0);
        EXPECT_EQ(done.message, "");
        EXPECT_EQ(done.data, round == 0 ? "OK\r\n\r\n{\"a\":1}" : "");
        // The busy flag must be clear by now, or the next round's open, which waits 0 ms, would be
        // refused.
        EXPECT_FALSE(req->flags & TARN_REQ_BUSY);
        EXPECT_EQ(tarnReqStatus(req, nullptr), 1);
    }
}

TEST_F(TcpEngine, WakeUpSocketWakesAWaitAndStartsOnce) {
    connectTo("", 9);
    char errmsg[TARN_ERRMSG_SIZE] = "";
    WakeUpSocket wake;
    tarnWakeUpSocketInit(&wake);
    ASSERT_EQ(tarnWakeUpSocketStart(&wake, errmsg), 0) << errmsg;
    EXPECT_EQ(tarnWakeUpSocketStart(&wake, errmsg), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(messageText(errmsg), "WakeUpSocket already Started");
    tarnSocketWaitEntry e = {wake.listener, TARN_SOCKET_READ, 0};
    // A wait of 0 ms only polls: before a signal the listener must not be readable.
    EXPECT_EQ(tarnSocketWait(&e, 1, 0), 0);
    std::thread signaller([&] { tarnWakeUpSocketSignal(&wake, 1, nullptr); });
    EXPECT_EQ(tarnSocketWait(&e, 1, 5000), 1);
    signaller.join();
    // The listener stays readable until the signal's byte is taken out, so without draining the
    // next wait would return at once.
    EXPECT_EQ(tarnWakeUpSocketDrain(&wake, errmsg), 0);
    EXPECT_EQ(tarnSocketWait(&e, 1, 0), 0); // the byte is gone
    // A multi-select with only the listener returns once woken.
    tarnWakeUpSocketSignal(&wake, 2, nullptr);
    EXPECT_EQ(tarnTcpMultiSelectReq(nullptr, 0, &wake, errmsg), 0);
    // The multi-select has drained the signal itself; no separate drain call is needed after it.
    EXPECT_EQ(tarnSocketWait(&e, 1, 0), 0);
    tarnWakeUpSocketStop(&wake);
    // The repeated call exercises stopping a socket that is already stopped.
    tarnWakeUpSocketStop(&wake);
}

} // namespace
