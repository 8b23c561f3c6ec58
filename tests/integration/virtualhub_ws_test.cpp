// The virtual hub's WebSocket link, met by a client nobody here wrote: Debian's
// python3-websockets, driven by virtualhub_ws_peer.py, which builds the sub-protocol messages
// and the proofs with hashlib and prints what it sees, one observation per line.
#include "tests/support/virtualhub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// What the peer prints for a hub started without options. It must match character for character,
// because missing() compares whole lines.
const std::string kAnnounce = "announce version=2 window=8192 serial=THUBETH1-0A1B2";

// getline drops the line ends and yields nothing after a final one, so "a\nb\n" gives two entries
// and an empty text gives none.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Runs one scenario of the peer against the hub; its observations, one per line.
std::vector<std::string> runPeer(VirtualHub &hub, const std::vector<std::string> &args) {
    // Declared before the child process and therefore destroyed after it: the directory object
    // outlives the peer that writes into it.
    TempDir dir;
    const std::string out = dir.path() + "/out";
    // Arguments common to every scenario. The control port goes along with the WebSocket port so
    // that the peer can be pointed at both; the caller's own arguments follow these.
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        std::string(TARN_SOURCE_DIR) + "/tests/integration/virtualhub_ws_peer.py",
        "--port",
        std::to_string(hub.wsPort()),
        "--control",
        std::to_string(hub.controlPort())};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess peer;
    // This line equals no expected observation, so a peer that cannot start shows up in the test's
    // failure message instead of passing for an empty run.
    if (!peer.start(argv, {}, out, out)) return {"peer did not start"};
    // A negative result from the 30 s wait leads to stop(). Whatever the peer had printed by then
    // is still read and returned, so a stuck scenario fails on the lines it lacks and shows how
    // far it got.
    if (peer.wait(30000) < 0) peer.stop();
    return splitLines(readFile(out));
}

// The expected lines the output lacks, for the failure message.
std::string missing(const std::vector<std::string> &seen, const std::vector<std::string> &want) {
    // Order, extra lines and repeats in the output are ignored: seen {"b", "x", "a"} satisfies
    // want {"a", "b"} and gives an empty string. A line wanted twice is satisfied by a single
    // occurrence, so a test that cares about order or number has to check that separately.
    std::string out;
    for (const std::string &w : want) {
        bool found = false;
        // Whole lines are compared, so an expected text that is only the beginning of a printed
        // line counts as missing.
        for (const std::string &s : seen) found = found || s == w;
        if (!found) out += "  missing: " + w + "\n";
    }
    // An empty result means that nothing is missing. Callers compare with "", so the peer's full
    // output appears only when a test fails.
    if (out.empty()) return out;
    out += "  peer printed:\n";
    for (const std::string &s : seen) out += "    " + s + "\n";
    return out;
}

// Returns the first match, or an empty string if there is none; comparing the result with ""
// therefore checks that no such line was printed. A line shorter than the prefix simply compares
// unequal.
std::string lineStarting(const std::vector<std::string> &lines, const std::string &prefix) {
    for (const std::string &l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return l;
    return "";
}

// A hub started with a user password and an admin password (either may be empty).
bool startHub(VirtualHub &hub, TempDir &dir, const std::string &user, const std::string &password,
              const std::string &adminPassword, std::vector<std::string> options = {}) {
    // The hub is given the path of the password file, not the password, so the file has to be
    // written before hub.start(). With an empty password the user name is not passed on either.
    // The options are a by-value copy, so the caller's list stays unchanged.
    if (!password.empty()) {
        writeFile(dir.path() + "/password", password + "\n");
        options.insert(options.end(),
                       {"--user", user, "--password-file", dir.path() + "/password"});
    }
    if (!adminPassword.empty()) {
        writeFile(dir.path() + "/admin", adminPassword + "\n");
        options.insert(options.end(), {"--admin-password-file", dir.path() + "/admin"});
    }
    return hub.start(options);
}

TEST(VirtualHubWebSocket, HandshakeAndAnnounceCarryTheHubsSettings) {
    struct Case {
        std::vector<std::string> options;
        std::string announce;
        // info.json's protocol list; PORT stands for the port in use.
        std::string protocols;
    } cases[] = {
        {{}, kAnnounce, "[\"http:PORT\"]"},
        {{"--ws-version", "1", "--ws-window", "0", "--hub-serial", "THUBETH1-11111",
          "--info-protocols", "wss:4443,ws"},
         "announce version=1 window=0 serial=THUBETH1-11111",
         "[\"wss:4443\",\"ws:PORT\"]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.announce);
        VirtualHub hub;
        ASSERT_TRUE(hub.start(c.options)) << hub.output();
        std::string protocols = c.protocols;
        // The port is known only once the hub runs, so the placeholder is filled in here: with
        // port 40123, ["http:PORT"] becomes ["http:40123"]. Each case needs PORT in its text,
        // since replace() throws when find() returns npos.
        protocols.replace(protocols.find("PORT"), 4, std::to_string(hub.httpPort()));
        EXPECT_NE(tcpExchange(hub.httpPort(), "GET /info.json HTTP/1.1\r\nHost: h\r\n"
                                              "Connection: close\r\n\r\n")
                      .find("\"port\":" + protocols),
                  std::string::npos);
        // Two handshakes with the same hub, so that their nonces can be compared below.
        std::vector<std::string> first = runPeer(hub, {"--scenario", "handshake"});
        std::vector<std::string> second = runPeer(hub, {"--scenario", "handshake"});
        EXPECT_EQ(missing(first, {"accept ok", c.announce, "closed 1000", "done"}), "");
        // Every link gets its own nonce, so that no proof can be replayed.
        std::string nonce = lineStarting(first, "nonce ");
        // The prefix "nonce " takes 6 characters, which leaves 8 for the value. The length check
        // also catches a missing line, for which lineStarting returns an empty string.
        EXPECT_EQ(nonce.size(), 14u) << nonce;
        EXPECT_NE(nonce, lineStarting(second, "nonce "));
        std::vector<HubRequestRecord> log = hub.requests();
        // One entry for the info.json fetch and one for each of the two handshakes. The first is
        // erased, so log[0] is then the first upgrade request.
        ASSERT_EQ(log.size(), 3u);
        log.erase(log.begin());
        EXPECT_EQ(log[0].line, "GET /not.byn HTTP/1.1");
        EXPECT_EQ(log[0].status, 101);
        // The upgrade request itself arrives as plain HTTP; the flag marks requests carried inside
        // an established link.
        EXPECT_FALSE(log[0].websocket);
    }
}

TEST(VirtualHubWebSocket, UpgradeRequestsAreChecked) {
    VirtualHub hub;
    ASSERT_TRUE(hub.start()) << hub.output();
    // The key and accept value of RFC 6455's own example.
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // Shared by the cases that leave these two headers alone; those that vary the Connection
    // header spell both out.
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    // The first request is accepted although its headers come in another order and Connection
    // holds a list. Later ones are refused for points such as version 8, an absent key, a
    // Connection header without Upgrade, HTTP/1.0 or a different path.
    struct Case {
        std::string request, status, header;
    } cases[] = {
        {"GET /not.byn HTTP/1.1\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Tarnwick\r\n" + key +
             "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 101", "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"},
        {"GET /not.byn HTTP/1.1\r\nHost: h\r\n" + upgrade + key +
             "Sec-WebSocket-Version: 8\r\n\r\n",
         "HTTP/1.1 426", "Sec-WebSocket-Version: 13\r\n"},
        {"GET /not.byn HTTP/1.1\r\nHost: h\r\n" + upgrade + "Sec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400", ""},
        {"GET /not.byn HTTP/1.1\r\nHost: h\r\n" + upgrade +
             "Sec-WebSocket-Key: c2hvcnQ=\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400", ""},
        {"GET /not.byn HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n" +
             key + "Sec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400", ""},
        {"GET /not.byn HTTP/1.0\r\nHost: h\r\n" + upgrade + key +
             "Sec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400", ""},
        {"GET /api.json HTTP/1.1\r\nHost: h\r\n" + upgrade + key +
             "Sec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 404", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        // Each case needs its own connection, because after a 101 reply the stream carries
        // WebSocket frames and takes no further HTTP request.
        TcpClient client;
        ASSERT_TRUE(client.connect(hub.httpPort()));
        ASSERT_TRUE(client.send(c.request));
        // Reads up to the blank line that ends the reply's head. Waiting for the connection to
        // close would not work for the accepted upgrade, which stays open.
        ASSERT_TRUE(client.readUntil("\r\n\r\n", 5000)) << client.received();
        EXPECT_EQ(client.received().compare(0, c.status.size(), c.status), 0) << client.received();
        EXPECT_NE(client.received().find(c.header), std::string::npos) << client.received();
    }
    EXPECT_TRUE(hub.running());
}

TEST(VirtualHubWebSocket, HandshakeFaultsAreSeenByTheClient) {
    struct Case {
        std::vector<std::string> options;
        // The refusal ends in the name of the exception the Python library raises, which tells a
        // wrong accept value, an absent one and an unexpected status apart.
        std::string command, refusal;
    } cases[] = {
        {{}, "ws upgrade bad-accept", "refused InvalidHeaderValue"},
        {{}, "ws upgrade no-accept", "refused InvalidHeader"},
        {{}, "ws upgrade status 200", "refused InvalidStatusCode"},
        // A hub without WebSocket serves the upgrade request as the plain notification stream.
        {{"--no-websocket"}, "", "refused InvalidStatusCode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command + c.refusal);
        VirtualHub hub;
        ASSERT_TRUE(hub.start(c.options)) << hub.output();
        // The fault has to be set before the peer connects, since it concerns the handshake. The
        // case without a command gets its behaviour from the start option instead.
        if (!c.command.empty()) {
            ASSERT_TRUE(hub.ok(c.command));
        }
        EXPECT_EQ(missing(runPeer(hub, {"--scenario", "handshake"}), {c.refusal}), "");
    }
}

TEST(VirtualHubWebSocket, AuthenticationProvesBothSides) {
    // In the expected flags, 1 goes with a valid proof and 2 with permission to write. A user
    // login on a hub that also has an admin password gives 1 (proof ok, write 401), an open hub
    // gives 2 (no proof, write 200), and a proven login that may write gives 3.
    struct Case {
        std::string hubUser, hubPassword, adminPassword, user, password;
        std::vector<std::string> expected;
    } cases[] = {
        // No password: everyone reads and writes; credentials get no proof back.
        {"", "", "", "", "", {"auth flags=2 proof=none", "read 200", "write 200"}},
        {"", "", "", "bob", "pw", {"auth flags=2 proof=none", "read 200", "write 200"}},
        // A user password guards everything.
        {"alice", "s3cret", "", "alice", "s3cret", {"auth flags=3 proof=ok", "write 200"}},
        {"alice", "s3cret", "", "alice", "wrong", {"error 401", "closed 1008"}},
        {"alice", "s3cret", "", "", "", {"error 401", "closed 1008"}},
        // An admin password guards writes only, and only admin may write.
        {"", "", "r00t", "", "", {"auth flags=0 proof=none", "read 200", "write 401"}},
        {"", "", "r00t", "admin", "r00t", {"auth flags=3 proof=ok", "write 200"}},
        {"alice", "s3cret", "r00t", "alice", "s3cret", {"auth flags=1 proof=ok", "write 401"}},
        {"alice", "s3cret", "r00t", "admin", "wrong", {"error 401", "closed 1008"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hubUser + ":" + c.hubPassword + " admin:" + c.adminPassword + " as " +
                     c.user + ":" + c.password);
        VirtualHub hub;
        TempDir dir;
        ASSERT_TRUE(startHub(hub, dir, c.hubUser, c.hubPassword, c.adminPassword)) << hub.output();
        std::vector<std::string> seen =
            runPeer(hub, {"--scenario", "auth", "--user", c.user, "--password", c.password});
        // The case is const, so the line common to all of them is added to a copy.
        std::vector<std::string> want = c.expected;
        want.push_back("done");
        EXPECT_EQ(missing(seen, want), "");
    }
}

TEST(VirtualHubWebSocket, RequestsOnChannelZeroAreAnsweredAndRecorded) {
    VirtualHub hub;
    ASSERT_TRUE(hub.start()) << hub.output();
    // Has to happen before the peer runs, which reads the value back: the 2 appears there as
    // 131072, that is 2 times 65536.
    ASSERT_TRUE(hub.turn(1, 2));
    std::vector<std::string> seen = runPeer(hub, {"--scenario", "requests"});
    EXPECT_EQ(
        missing(seen, {"info sync 200 True", "value async 48 'OK\\r\\n\\r\\n131072'",
                       // A request ending on a full frame is told apart by what follows it.
                       "full-async async 49 200", "full-sync sync 200", "fragmented sync 200",
                       "missing sync 404", "bad async 50 501", "pong", "closed 1000", "done"}),
        "");

    // One row for each request of the scenario, in the order sent. Synchronous requests are logged
    // with asyncId 0, the others with the number the peer printed (48, 49, 50). The lines end in a
    // space because these requests carry no HTTP version.
    struct Seen {
        int asyncId, status;
        std::string line;
    } expected[] = {
        {0, 200, "GET /info.json "},
        {48, 200, "GET /bySerial/TKNDCK01-3C4D5/api/quadratureDecoder1/currentValue "},
        {49, 200, "GET /info.json "},
        {0, 200, "GET /info.json "},
        {0, 200, "GET /info.json "},
        {0, 404, "GET /nowhere "},
        {50, 501, "BREW /pot "},
    };
    std::vector<HubRequestRecord> log = hub.requests();
    // The 7 rows plus the upgrade request, which comes first in the log; hence the i + 1 below.
    ASSERT_EQ(log.size(), 1 + sizeof expected / sizeof expected[0]);
    EXPECT_FALSE(log[0].websocket);
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
        const HubRequestRecord &r = log[i + 1];
        SCOPED_TRACE(r.line);
        EXPECT_TRUE(r.websocket);
        EXPECT_EQ(r.channel, 0);
        EXPECT_EQ(r.asyncId, expected[i].asyncId);
        EXPECT_EQ(r.status, expected[i].status);
        EXPECT_EQ(r.line, expected[i].line);
        // Requests inside the link belong to the connection that carried the upgrade, so all of
        // them share its number.
        EXPECT_EQ(r.connection, log[0].connection);
        EXPECT_GE(r.timeMs, log[0].timeMs);
    }
}

TEST(VirtualHubWebSocket, KnobTurnArrivesAsNotification) {
    VirtualHub hub;
    // The short interval lets the expected keepalive line arrive without a long wait. missing()
    // does not check whether it came before or after the knob's line.
    ASSERT_TRUE(hub.start({"--keepalive-ms", "200"})) << hub.output();
    EXPECT_EQ(missing(runPeer(hub, {"--scenario", "notify"}),
                      {"start TN01 LN01@", "line yB03", "keepalive", "done"}),
              "");
}

TEST(VirtualHubWebSocket, UploadsAreAcknowledgedFromVersionTwo) {
    struct Case {
        const char *version;
        // Only the version 2 case tells the peer to expect acknowledgements; with version 1 the
        // count must be 0. The lines appended to want further down apply to both.
        std::vector<std::string> args, expected;
    } cases[] = {
        {"2", {"--expect-acks"}, {"ack 2108"}},
        {"1", {}, {"acks 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        VirtualHub hub;
        ASSERT_TRUE(hub.start({"--ws-version", c.version})) << hub.output();
        std::vector<std::string> args = {"--scenario", "upload"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> want = c.expected;
        want.insert(want.end(), {"upload 200 OK", "acks rising True within True",
                                 "log has upload True", "done"});
        EXPECT_EQ(missing(runPeer(hub, args), want), "");
        std::vector<HubRequestRecord> log = hub.requests();
        // The upgrade request comes first and the upload second; the third entry is only counted.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[1].line, "POST /upload.html HTTP/1.1");
        EXPECT_TRUE(log[1].websocket);
        // The last line of the recorded head gives the size of the body, which shows that the
        // upload arrived whole and not just its first line.
        EXPECT_EQ(hub.requestHead(log[1].sequence).back(), "body 5830");
    }
}

// The first byte of a message holds the type in its upper five bits and the channel in the lower
// three: 28 hexadecimal is 40 = 5 * 8 + 0, so "ws send 2807..." is seen as type 5 on channel 0
// with the data starting at 07. In the "badsig" case the reply carries 53 where 52 was asked for.
TEST(VirtualHubWebSocket, ControlChannelFaultsReachTheLink) {
    struct Case {
        std::vector<std::string> args, expected;
    } cases[] = {
        {{"--command", "ws error 401"}, {"error 401", "closed 1000"}},
        {{"--command", "ws error 503"}, {"error 503", "closed 1000"}},
        {{"--command", "ws stray 2"}, {"message type=1 channel=2 data=7374726179"}},
        {{"--command", "ws stray 0 async"}, {"message type=9 channel=0 data=737472617930"}},
        {{"--command", "ws badsig", "--async-signature", "52"}, {"reply async 53"}},
        {{"--command", "ws close 1001"}, {"closed 1001"}},
        {{"--command", "ws drop"}, {"closed 1006"}},
        {{"--command", "ws send 2807000400000000"},
         {"message type=5 channel=0 data=07000400000000"}},
        // Raw bytes: a META_ACK in two fragments.
        {{"--command", "ws raw 0202280780050004000000"},
         {"message type=5 channel=0 data=070004000000"}},
    };
    for (const Case &c : cases) {
        // args[1] is the control command itself, as args[0] is the "--command" switch in each
        // case.
        SCOPED_TRACE(c.args[1]);
        VirtualHub hub;
        ASSERT_TRUE(hub.start()) << hub.output();
        std::vector<std::string> args = {"--scenario", "fault"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> want = c.expected;
        want.push_back("done");
        std::vector<std::string> seen = runPeer(hub, args);
        EXPECT_EQ(missing(seen, want), "");
        // Tells a command that the hub refused from one that was accepted but had no visible
        // effect.
        EXPECT_EQ(lineStarting(seen, "control refused"), "");
    }
    // No peer connects to this hub, so there is no link for a command to act on.
    VirtualHub idle;
    ASSERT_TRUE(idle.start()) << idle.output();
    EXPECT_EQ(idle.command("ws drop").error, "no authenticated WebSocket link");
    EXPECT_FALSE(idle.ok("ws stray 8"));
    EXPECT_FALSE(idle.ok("ws send 0g"));
}

TEST(VirtualHubWebSocket, BadFramesCloseOnlyThatLink) {
    const std::string zeros(250, '0'); // 125 payload bytes in hexadecimal
    // Builds one message from 18 frames of 125 bytes, 2250 in all. 02 opens it without the final
    // bit, 00 continues it and 80 ends it. After 16 frames it stands at 2000 bytes, so the 17th
    // takes it past 2048 although each frame is small. Commas separate the frames.
    std::string tooLong = "027d" + zeros;
    for (int i = 0; i < 16; ++i) tooLong += ",007d" + zeros;
    tooLong += ",807d" + zeros;
    struct Case {
        const char *what;
        std::string frames;
        // The first two cases send the same bytes and differ only in these flags: unmasked on an
        // authenticated link gives 1002, masked but without authentication gives error 401 and
        // 1008.
        bool mask, authenticated;
        std::vector<std::string> expected;
    } cases[] = {
        {"unmasked", "82050847455420", false, true, {"closed 1002"}},
        {"request before authentication",
         "82050847455420",
         true,
         false,
         {"error 401", "closed 1008"}},
        {"reserved bit", "c20108", true, true, {"closed 1002"}},
        {"unknown opcode", "830100", true, true, {"closed 1002"}},
        {"extended length",
         "827e00c8" + zeros + zeros + zeros + zeros.substr(0, 100),
         true,
         true,
         {"closed 1009"}},
        {"message over 2048 bytes", tooLong, true, true, {"closed 1009"}},
        {"text", "810568656c6c6f", true, true, {"closed 1003"}},
        {"continuation first", "800108", true, true, {"closed 1002"}},
        {"message inside a fragmented one", "020108,820108", true, true, {"closed 1002"}},
        {"fragmented ping", "0900", true, true, {"closed 1002"}},
        {"channel 5", "82010d", true, true, {"closed 1002"}},
        {"async close without signature", "820148", true, true, {"closed 1002"}},
        {"close with one byte", "880103", true, true, {"closed 1002"}},
    };
    // One hub serves all the cases in turn, so damage left by one bad frame would also show in
    // those after it.
    VirtualHub hub;
    ASSERT_TRUE(hub.start()) << hub.output();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--scenario", "raw", "--frame", c.frames};
        if (c.mask) args.push_back("--mask");
        if (!c.authenticated) args.push_back("--no-auth");
        std::vector<std::string> want = c.expected;
        // After the bad link has closed, a new one must still get its request answered.
        want.insert(want.end(), {"next link sync 200", "done"});
        EXPECT_EQ(missing(runPeer(hub, args), want), "");
    }
}

TEST(VirtualHubWebSocket, AbruptDisconnectsLeaveOthersServed) {
    VirtualHub hub;
    ASSERT_TRUE(hub.start()) << hub.output();
    EXPECT_EQ(
        missing(runPeer(hub, {"--scenario", "abrupt"}), {"aborted", "next link sync 200", "done"}),
        "");
    // The aborted link goes from the list as the connection ends.
    for (int i = 0; i < 250 && !hub.wsLinks().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above ends either when the list is empty or after 250 rounds of 20 ms, about 5 s,
    // so the outcome has to be checked again here.
    EXPECT_TRUE(hub.wsLinks().empty());
    // Joined into one text so that a single search covers all events and a failure prints them
    // all.
    std::string events;
    for (const std::string &e : hub.wsEvents()) events += e + "\n";
    EXPECT_NE(events.find("connection ended without close frame"), std::string::npos) << events;
}

} // namespace
