// The virtual Tarn-KnobDeck's LEDs: cluster commands as the library sends them, blink
// sequences advancing in time, power-on colours kept by saveSettings.
#include "tests/support/virtualhub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

const std::string kKnob = "TKNDCK01-3C4D5";

// An attribute write in the library's keep-alive form, on its own connection: the reply is
// "0K" and three line ends, after which the hub keeps the connection; errors close it.
std::string write(VirtualHub &hub, const std::string &function, const std::string &attribute,
                  const std::string &value) {
    TcpClient client;
    if (!client.connect(hub.httpPort()) ||
        !client.send("GET /bySerial/" + kKnob + "/api/" + function + "/" + attribute + "?" +
                     attribute + "=" + value + "&. \r\nHost: 127.0.0.1\r\n\r\n"))
        return "";
    client.readBytes(8, 5000);
    if (client.received().compare(0, 2, "0K") != 0) client.waitClosed(5000);
    return client.received();
}

std::string command(VirtualHub &hub, const std::string &text) {
    return write(hub, "colorLedCluster", "command", text);
}

// Waits (bounded) until LED `led` shows `colour`.
bool waitForColour(VirtualHub &hub, size_t led, uint32_t colour, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        std::vector<uint32_t> leds = hub.ledColours();
        if (leds.size() > led && leds[led] == colour) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const std::vector<std::string> kHeartbeatStart = {"ZS0", "AR0,4000,0", "AR0,4000,15000",
                                                  "AC0,100,1,1000", "SS0"};
const std::vector<std::string> kHeartbeatFade = {"ZS1", "AR1,400000,1000", "SS1"};

TEST(VirtualHubLeds, HeartbeatLeftUnrefreshedTurnsRedAndARefreshMakesItGreen) {
    VirtualHub hub;
    // Sequences run 20 times faster: 15 s of green take 0.75 s here.
    ASSERT_TRUE(hub.start({"--time-scale", "20"})) << hub.output();
    std::vector<std::string> sent;
    for (const auto *part : {&kHeartbeatStart, &kHeartbeatFade})
        for (const std::string &c : *part) sent.push_back(c);
    sent.push_back("LS1,1,0,0");
    for (const std::string &c : sent) ASSERT_EQ(command(hub, c), "0K\r\n\r\n\r\n") << c;

    std::vector<uint32_t> leds = hub.ledColours();
    ASSERT_GE(leds.size(), 2u);
    EXPECT_EQ(leds[1], 0x004000u);
    EXPECT_TRUE(waitForColour(hub, 1, 0x400000, 10000)) << "the LED must turn red";
    // Once red it stays red: the fade sequence repeats its last colour.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(hub.ledColours()[1], 0x400000u);

    for (const std::string &c : kHeartbeatStart) ASSERT_EQ(command(hub, c), "0K\r\n\r\n\r\n");
    ASSERT_EQ(command(hub, "LS1,1,0,0"), "0K\r\n\r\n\r\n");
    EXPECT_EQ(hub.ledColours()[1], 0x004000u);
    EXPECT_EQ(hub.ledColours()[0], 0u) << "LEDs not linked stay as they are";

    std::vector<HubCommandRecord> log = hub.ledCommands();
    ASSERT_EQ(log.size(), sent.size() + kHeartbeatStart.size() + 1);
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(log[i].text, sent[i]);
}

TEST(VirtualHubLeds, ColourCommandsAndPowerOnColours) {
    VirtualHub hub;
    ASSERT_TRUE(hub.start()) << hub.output();
    struct Case {
        std::string command;
        size_t led;
        uint32_t colour;
    } cases[] = {
        {"SR0,1,ff", 0, 0x0000ff},
        {"SR2,2,123456", 3, 0x123456},
        {"SH1,1,80", 1, 0x808080},       // saturation 0: a grey of the lightness
        {"MR0,1,ff0000,0", 0, 0xff0000}, // a move without delay sets the colour at once
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(command(hub, c.command), "0K\r\n\r\n\r\n");
        std::vector<uint32_t> leds = hub.ledColours();
        ASSERT_GT(leds.size(), c.led);
        EXPECT_EQ(leds[c.led], c.colour);
    }
    // A move over time ends on its colour.
    ASSERT_EQ(command(hub, "MR2,1,00ff00,200"), "0K\r\n\r\n\r\n");
    EXPECT_TRUE(waitForColour(hub, 2, 0x00ff00, 5000));

    // The power-on colour reads back, survives a power cycle once saved, and only then.
    ASSERT_EQ(command(hub, "SC1,1,400000"), "0K\r\n\r\n\r\n");
    ASSERT_EQ(command(hub, "SC2,1,ff"), "0K\r\n\r\n\r\n");
    std::string reply = tcpExchange(
        hub.httpPort(), "GET /bySerial/" + kKnob + "/rgb.bin?typ=4&pos=3&len=3 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.substr(reply.size() - 3), std::string("\x40\x00\x00", 3));
    EXPECT_EQ(hub.attribute("knob.module.persistentSettings"), "0");
    ASSERT_EQ(write(hub, "module", "persistentSettings", "1"), "0K\r\n\r\n\r\n");
    EXPECT_EQ(hub.lines("saves knob"), std::vector<std::string>{"1"});
    ASSERT_EQ(command(hub, "SC2,1,0"), "0K\r\n\r\n\r\n");
    ASSERT_TRUE(hub.powerCycle("knob", 100));
    EXPECT_TRUE(waitForColour(hub, 1, 0x400000, 5000));
    EXPECT_EQ(hub.ledColours()[2], 0xffu) << "the saved power-on colour, not the later one";
}

TEST(VirtualHubLeds, FaultyCommandsAreRefused) {
    VirtualHub hub;
    ASSERT_TRUE(hub.start()) << hub.output();
    const char *bad[] = {"QQ1",        "SR99,1,ff", "SR0,1,zz",        "AR9,ff,1", "AR0,ff,-5",
                         "LS0,1,12,0", "SS",        "AC0,100,42,1000", "SR0,1"};
    for (const char *c : bad) {
        SCOPED_TRACE(c);
        EXPECT_EQ(command(hub, c).substr(0, 12), "HTTP/1.1 400");
    }
    EXPECT_EQ(hub.ledColours(), std::vector<uint32_t>(4, 0));
    // Sequences that jump to each other without taking time do not hang the hub.
    for (const char *c : {"AC0,100,1,1000", "AC1,100,0,1000", "SS0", "SS1", "LS0,1,0,0"})
        ASSERT_EQ(command(hub, c), "0K\r\n\r\n\r\n");
    EXPECT_EQ(hub.ledColours().size(), 4u);
}

} // namespace
