// The virtual hub over plain HTTP, as the library and other clients reach it.
#include "tests/support/virtualhub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

const std::string kHub = "THUBETH1-0A1B2";
const std::string kKnob = "TKNDCK01-3C4D5";

// Without a version a blank still follows the target, and the hub then answers in its short form,
// "OK" and an empty line, instead of a full status line.
std::string request(const std::string &target, bool versioned = true) {
    return "GET " + target + (versioned ? " HTTP/1.1" : " ") +
           "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

std::string bodyOf(const std::string &reply) {
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

// Drops the status, so an error reply's body is returned like a good one. The connection is not
// reused: one get adds one to the hub's count of accepted connections.
std::string get(VirtualHub &hub, const std::string &target) {
    return bodyOf(tcpExchange(hub.httpPort(), request(target)));
}

// The body of a notification stream: what follows the reply header.
std::string streamBody(TcpClient &c) {
    return bodyOf(c.received());
}

bool openStream(VirtualHub &hub, TcpClient &stream, const std::string &target = "/not.byn") {
    // The reply header ends in carriage return and line feed pairs, so it has no two line feeds in
    // a row and cannot satisfy the second wait; the stream's own opening lines do. Once this
    // returns true the client is on the stream, and changes made afterwards can be awaited there.
    return stream.connect(hub.httpPort()) && stream.send(request(target)) &&
           stream.readUntil("\r\n\r\n", 5000) && stream.readUntil("\n\n", 5000);
}

// Decodes a short packed line ("u"): the six value bytes its seven characters carry.
std::vector<int> packedBytes(const std::string &line) {
    // With 32 taken off, the first character gives 6 bits and the next six give 7 each: 48 bits,
    // or six bytes. The bytes 7, 3, 0, 0, 0, 0 thus travel as 1, 96, 48, 0, 0, 0, 0. The line must
    // have at least ten characters, which the caller checks.
    uint64_t n = (uint64_t)(((unsigned char)line[3] - 32) & 0x3F);
    for (size_t i = 4; i < 10; ++i) n = (n << 7) | (uint64_t)((unsigned char)line[i] - 32);
    std::vector<int> bytes;
    for (int shift = 40; shift >= 0; shift -= 8) bytes.push_back((int)((n >> shift) & 0xFF));
    return bytes;
}

// The next complete line that arrives after the first `from` bytes of the stream.
std::string nextLine(TcpClient &c, size_t from) {
    // Asks for one byte more than is there until a line feed turns up or a read fails. The caller
    // must note the size before it causes the change, or the line may already lie behind it. An
    // empty result means no complete line or an empty one.
    for (int i = 0; i < 1000 && c.received().find('\n', from) == std::string::npos; ++i)
        if (!c.readBytes(c.received().size() + 1, 5000)) break;
    size_t end = c.received().find('\n', from);
    return end == std::string::npos ? "" : c.received().substr(from, end - from);
}

class VirtualHubHttp : public ::testing::Test {
  protected:
    // If the hub does not start, the failed ASSERT keeps the test body from running. A new hub per
    // test means that decoder values and stream positions do not carry over.
    void SetUp() override { ASSERT_TRUE(hub.start()) << hub.output(); }
    VirtualHub hub;
};

TEST_F(VirtualHubHttp, KnobAndButtonChangesAppearOnTheNotificationStream) {
    TcpClient stream;
    ASSERT_TRUE(openStream(hub, stream));
    ASSERT_EQ(stream.received().compare(0, 15, "HTTP/1.1 200 OK"), 0) << stream.received();
    std::string start = streamBody(stream);
    // Marker line, position line, then a line feed announcing keep-alives.
    ASSERT_EQ(start.compare(0, 5, "TN01\n"), 0) << start;
    EXPECT_EQ(start.substr(5, 5), "LN01@");
    EXPECT_EQ(start.substr(start.size() - 2), "\n\n");
    // The marker line and "LN01@" take ten characters, and stoul stops at the line feed after the
    // digits. The position is taken before the changes below, so a resume from it must replay
    // them.
    uint32_t position = (uint32_t)std::stoul(start.substr(10));

    // Device letter B is the knob module (hub index 1); the digit is the function index.
    ASSERT_TRUE(hub.turn(1, 3));
    EXPECT_TRUE(stream.readUntil("yB03\n", 5000)) << streamBody(stream);
    ASSERT_TRUE(hub.turn(2, -2));
    EXPECT_TRUE(stream.readUntil("yB1-2\n", 5000)) << streamBody(stream);
    ASSERT_TRUE(hub.press(8));
    // After the letter B come one function digit and then the value: 9 with 15 for the press, 9
    // with 1000 for the release.
    EXPECT_TRUE(stream.readUntil("yB915\n", 5000)) << streamBody(stream);
    ASSERT_TRUE(hub.release(8));
    EXPECT_TRUE(stream.readUntil("yB91000\n", 5000)) << streamBody(stream);

    // A client that lost the stream resumes where it was and gets what it missed.
    TcpClient resumed;
    // The second client asks for the stream from the saved position. Its opening must repeat that
    // number, and the earlier changes must follow in their old order without being made again.
    ASSERT_TRUE(openStream(hub, resumed, "/not.byn?abs=" + std::to_string(position)));
    EXPECT_TRUE(resumed.readUntil("yB91000\n", 5000));
    std::string replay = streamBody(resumed);
    EXPECT_NE(replay.find("LN01@" + std::to_string(position) + "\n"), std::string::npos) << replay;
    EXPECT_LT(replay.find("yB03\n"), replay.find("yB1-2\n"));
}

TEST(VirtualHubEncodings, ValueNotificationsTakeTheChosenForm) {
    // The decoder value fills four bytes after the leading 7, lowest byte first: 3 gives 3, 0, 0,
    // 0, and -2 gives FE, FF, FF, FF in two's complement.
    struct Case {
        const char *encoding;
        int detents;
        std::vector<int> packed; // expected value bytes of a "u" line, empty: a long line
    } cases[] = {
        {"packed", 3, {7, 3, 0, 0, 0, 0}},
        {"packed", -2, {7, 0xFE, 0xFF, 0xFF, 0xFF, 0}},
        {"long", 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(c.detents));
        VirtualHub hub;
        // The encoding is chosen when the hub starts, so a new hub is needed per case.
        ASSERT_TRUE(hub.start({"--notify-encoding", c.encoding})) << hub.output();
        TcpClient stream;
        ASSERT_TRUE(openStream(hub, stream));
        size_t seen = stream.received().size();
        ASSERT_TRUE(hub.turn(1, c.detents));
        std::string line = nextLine(stream, seen);
        if (c.packed.empty()) {
            EXPECT_EQ(line, "LN015" + kKnob + ",quadratureDecoder1," + std::to_string(c.detents));
        } else {
            ASSERT_EQ(line.size(), 10u) << line;
            EXPECT_EQ(line.substr(0, 3), "uB0");
            EXPECT_EQ(packedBytes(line), c.packed);
        }
    }
}

TEST_F(VirtualHubHttp, DecoderWrittenBackReadsBackOverOneKeepAliveConnection) {
    ASSERT_TRUE(hub.turn(1, 5));
    // currentValue counts in units of 1/65536: five detents give 5 x 65536 = 327680. In the same
    // way the -98304 written below reads as -1.5 in advertisedValue.
    EXPECT_EQ(get(hub, "/bySerial/" + kKnob + "/api/quadratureDecoder1/currentValue"), "327680");

    // Taken after the get above, which would otherwise be counted too.
    uint64_t before = hub.connectionsAccepted();
    TcpClient client;
    ASSERT_TRUE(client.connect(hub.httpPort()));
    struct Write {
        std::string value, reads; // written 16.16 value, advertised value afterwards
    } writes[] = {{"0", "0"}, {"-98304", "-1.5"}};
    size_t received = 0;
    for (const Write &w : writes) {
        // The library's keep-alive form: no version, "&." at the end, no Connection: close.
        ASSERT_TRUE(client.send("GET /bySerial/" + kKnob +
                                "/api/quadratureDecoder1/currentValue?currentValue=" + w.value +
                                "&. \r\nHost: 127.0.0.1\r\n\r\n"));
        // The short reply is eight bytes, the digit 0, a K and three line ends. The connection
        // stays open after it, so the test waits for a byte count and moves on by 8 for the next
        // write.
        ASSERT_TRUE(client.readBytes(received + 8, 5000));
        EXPECT_EQ(client.received().substr(received), "0K\r\n\r\n\r\n");
        received += 8;
        EXPECT_EQ(get(hub, "/bySerial/" + kKnob + "/api/quadratureDecoder1/currentValue"), w.value);
        EXPECT_EQ(get(hub, "/bySerial/" + kKnob + "/api/quadratureDecoder1/advertisedValue"),
                  w.reads);
    }
    EXPECT_FALSE(client.waitClosed(200));
    // One connection for both writes, plus one per read above.
    EXPECT_EQ(hub.connectionsAccepted() - before, 1u + 2 * 2);
    std::vector<HubRequestRecord> log = hub.requests();
    ASSERT_GE(log.size(), 2u);
    int keepAlive = 0;
    // Adds 1 for a request that kept its connection. The gets ask to close, so the two writes make
    // up the sum.
    for (const HubRequestRecord &r : log) keepAlive += r.keepAlive;
    EXPECT_EQ(keepAlive, 2);
}

TEST_F(VirtualHubHttp, BadInputGetsAnErrorAndLeavesItServing) {
    // The input is a string built with its length where it starts with a zero byte. The cases
    // share one hub, so harm done by one would show in those after it. The 413 must come from the
    // announced length alone, as no body is sent.
    struct Case {
        std::string bytes;
        std::string status; // expected start of the reply; empty: any, or none
    } cases[] = {
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},
        {"GET\r\n\r\n", "HTTP/1.1 400"},
        {std::string("\x00\x01\x02 / x\r\n\r\n", 12), "HTTP/1.1 400"},
        {"GET /api.json HTTP/9.9\r\n\r\n", "HTTP/1.1 505"},
        {"DELETE /api.json HTTP/1.1\r\n\r\n", "HTTP/1.1 501"},
        {"GET api.json HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"GET /nowhere HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET /bySerial/NOSUCH-00000/api.json HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET /bySerial/" + kKnob + "/api/noFunction/x HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET /bySerial/" + kKnob + "/api/anButton1/logicalName?logicalName=a%0Ab HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400"},
        {"GET /bySerial/" + kKnob + "/api/anButton1/isPressed?isPressed=1 HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400"},
        {"GET /api.json HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400"},
        {"GET /api.json HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", "HTTP/1.1 431"},
        {"POST /upload.html HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 413"},
        {"POST /upload.html HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400"},
        {"GET /api.json HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501"},
        // Cut off in the middle: the hub gives up on it when the client goes.
        {"GET /api.js", ""},
        {"POST /upload.html HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=Zz\r\n\r\n--Zz",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        std::string reply = tcpExchange(hub.httpPort(), c.bytes, 300);
        if (!c.status.empty()) {
            EXPECT_EQ(reply.substr(0, c.status.size()), c.status) << reply;
        }
        // A plain request after the bad one checks that the hub still answers, even where the bad
        // one's own reply is left open.
        EXPECT_EQ(tcpExchange(hub.httpPort(), request("/info.json")).substr(0, 15),
                  "HTTP/1.1 200 OK");
    }
    EXPECT_TRUE(hub.running());
}

TEST_F(VirtualHubHttp, LibraryStyleUploadWithoutLengthSetsTheLeds) {
    std::string colours("\x11\x22\x33\x44\x55\x66", 6);
    std::string body = "Content-Disposition: form-data; name=\"rgb:0:2\"; filename=\"api\"\r\n"
                       "Content-Type: application/octet-stream\r\n"
                       "Content-Transfer-Encoding: binary\r\n\r\n" +
                       colours;
    // The upload has no Content-Length, so its end is marked by the closing boundary, the one with
    // two more dashes. In rgb:0:2 the 2 is the first LED: at three bytes a colour the six bytes
    // fill LEDs 2 and 3, and reading back starts at pos 2 x 3 = 6.
    std::string upload = "POST /bySerial/" + kKnob +
                         "/upload.html HTTP/1.1\r\n"
                         "Content-Type: multipart/form-data; boundary=Zz0a1b2czZ\r\n"
                         "Host: 127.0.0.1\r\nConnection: close\r\n\r\n"
                         "\r\n--Zz0a1b2czZ\r\n" +
                         body + "\r\n--Zz0a1b2czZ--\r\n";
    EXPECT_EQ(tcpExchange(hub.httpPort(), upload).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(get(hub, "/bySerial/" + kKnob + "/rgb.bin?typ=0&pos=6&len=6"), colours);
    std::vector<uint32_t> leds = hub.ledColours();
    ASSERT_GE(leds.size(), 4u);
    EXPECT_EQ(leds[2], 0x112233u);
    EXPECT_EQ(leds[3], 0x445566u);
}

TEST_F(VirtualHubHttp, DeviceLogLinesAreAnnouncedAndPulledByPosition) {
    TcpClient stream;
    ASSERT_TRUE(openStream(hub, stream));
    ASSERT_TRUE(hub.ok("log knob first line"));
    EXPECT_TRUE(stream.readUntil("wB0\n", 5000)) << streamBody(stream);

    std::string reply =
        tcpExchange(hub.httpPort(), request("/bySerial/" + kKnob + "/logs.txt?pos=0", false));
    ASSERT_EQ(reply.compare(0, 6, "OK\r\n\r\n"), 0) << reply;
    size_t at = reply.rfind('@');
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(reply.find("first line\n"), std::string::npos) << reply;
    // What follows the last @ is the position to go on from, put into the next request as it
    // stands. Asking from there must give the second line at once, without the first one again.
    std::string next = reply.substr(at + 1);
    ASSERT_TRUE(hub.ok("log knob second line"));
    reply =
        tcpExchange(hub.httpPort(), request("/bySerial/" + kKnob + "/logs.txt?pos=" + next, false));
    EXPECT_EQ(bodyOf(reply).substr(0, 12), "second line\n") << reply;
}

TEST_F(VirtualHubHttp, TopologyChangesShowInDocumentsAndNotifications) {
    TcpClient stream;
    ASSERT_TRUE(openStream(hub, stream));
    ASSERT_TRUE(hub.powerCycle("knob", 300));
    // The two checks that follow must run while the knob is away, so this waits for the line
    // ending in 0 that reports it gone; the one ending in 1 further down reports it back.
    EXPECT_TRUE(stream.readUntil("LN012" + kHub + "," + kKnob + ",0\n", 5000))
        << streamBody(stream);
    EXPECT_EQ(get(hub, "/api.json").find(kKnob + "\",\"logicalName"), std::string::npos);
    EXPECT_EQ(
        tcpExchange(hub.httpPort(), request("/bySerial/" + kKnob + "/api.json")).substr(0, 12),
        "HTTP/1.1 404");
    EXPECT_TRUE(stream.readUntil("LN012" + kHub + "," + kKnob + ",1\n", 5000))
        << streamBody(stream);
    EXPECT_EQ(hub.attribute("knob.quadratureDecoder1.currentValue"), "0");

    ASSERT_TRUE(hub.ok("port 3 knob"));
    EXPECT_EQ(hub.attribute("hub.hubPort3.logicalName"), kKnob);
    EXPECT_EQ(hub.attribute("hub.hubPort1.logicalName"), "");
    EXPECT_TRUE(stream.readUntil("LN014" + kHub + ",hubPort3," + kKnob + "\n", 5000));

    ASSERT_TRUE(hub.ok("disable knob.quadratureDecoder2"));
    std::string doc = get(hub, "/api.json");
    EXPECT_EQ(doc.find(kKnob + ".quadratureDecoder2"), std::string::npos);
    EXPECT_NE(doc.find(kKnob + ".quadratureDecoder1"), std::string::npos);
    EXPECT_EQ(tcpExchange(hub.httpPort(), request("/bySerial/" + kKnob + "/api/quadratureDecoder2"))
                  .substr(0, 12),
              "HTTP/1.1 404");
}

TEST_F(VirtualHubHttp, HubPowerCycleClosesConnectionsAndStartsANewStream) {
    TcpClient stream;
    ASSERT_TRUE(openStream(hub, stream));
    ASSERT_TRUE(hub.turn(1, 1));
    ASSERT_TRUE(stream.readUntil("yB01\n", 5000));
    ASSERT_TRUE(hub.powerCycle("hub", 300));
    EXPECT_TRUE(stream.waitClosed(5000));
    bool back = false;
    // Requests fail while the hub is down; 250 rounds with a pause of 20 ms give it at least 5
    // seconds to return.
    for (int i = 0; i < 250 && !back; ++i) {
        back =
            tcpExchange(hub.httpPort(), request("/info.json"), 200).substr(0, 12) == "HTTP/1.1 200";
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(back);
    TcpClient again;
    ASSERT_TRUE(openStream(hub, again));
    // Position 0 and a decoder at 0, after the turn by one above, show that the hub started over
    // instead of carrying on.
    EXPECT_NE(streamBody(again).find("LN01@0\n"), std::string::npos) << streamBody(again);
    EXPECT_EQ(hub.attribute("knob.quadratureDecoder1.currentValue"), "0");
}

TEST_F(VirtualHubHttp, DroppedStreamsCloseAndStalledOnesStaySilent) {
    TcpClient stream;
    ASSERT_TRUE(openStream(hub, stream));
    ASSERT_TRUE(hub.ok("stall 1000 streams"));
    ASSERT_TRUE(hub.turn(1, 2));
    // The wait of 300 ends well inside the stall of 1000, so the line must be missing here. The
    // next wait must then find it: a stall delays changes and does not lose them.
    EXPECT_FALSE(stream.readUntil("yB02\n", 300));
    EXPECT_TRUE(stream.readUntil("yB02\n", 5000));
    ASSERT_TRUE(hub.ok("drop streams"));
    EXPECT_TRUE(stream.waitClosed(5000));
    // Two detents are 2 x 65536 = 131072. Dropping the streams leaves the value and plain requests
    // untouched.
    EXPECT_EQ(get(hub, "/bySerial/" + kKnob + "/api/quadratureDecoder1/currentValue"), "131072");
}

} // namespace
