// The panel controller over a panel held in memory: what discovery logs for each layout,
// what the LEDs and the screen are sent, what the knobs and the button do to the audio
// output, and that failures of the panel or the audio platform never leave the step.
#include "tests/unit/app_panel_fixture.h"

#include "functions/tarnanbutton.h"
#include "functions/tarnquadraturedecoder.h"
#include "objects/tarnmodule.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace paneltest;
using testsupport::MemoryAudioPlatform;

namespace {

const std::string kHint = ", device must be configured with 2 quadrature decoders and 8 anbuttons";

const std::vector<std::string> kHeartbeatStart = {
    "ZS0", "AR0,4000,0", "AR0,4000,15000", "AC0,100,1,1000", "SS0", "ZS1", "AR1,400000,1000",
    "SS1", "LS1,1,0,0"};
const std::vector<std::string> kHeartbeatRefresh = {
    "ZS0", "AR0,4000,0", "AR0,4000,15000", "AC0,100,1,1000", "SS0", "LS1,1,0,0"};

// The log after "init done".
std::vector<std::string> afterInit(const std::vector<std::string> &lines) {
    auto start = std::find(lines.begin(), lines.end(), "init done");
    return start == lines.end() ? lines : std::vector<std::string>(start + 1, lines.end());
}

} // namespace

class PanelDiscoveryTest : public PanelTest {};

TEST_F(PanelDiscoveryTest, LogsWhatEachLayoutLacks) {
    const std::string hubLine = std::string("found hub") + kHub;
    const std::string knobLines[] = {std::string("found Tarn-tinyScreen : ") + kScreen,
                                     std::string("found Tarn-KnobDeck : ") + kKnob};
    struct Case {
        const char *name;
        Topology topology;
        std::vector<std::string> lines;
    };
    Topology screenOnly;
    screenOnly.port1 = "", screenOnly.withKnob = false;
    Topology knobOnly;
    knobOnly.port2 = "", knobOnly.withScreen = false;
    Topology neither;
    neither.port1 = neither.port2 = "", neither.withKnob = neither.withScreen = false;
    Topology shortName;
    shortName.port1 = "TKNDCK0";
    Topology exactPrefix;
    exactPrefix.port1 = "TKNDCK01";
    Topology noDecoder2;
    noDecoder2.missing = {"quadratureDecoder2"};
    Topology noButton;
    noButton.missing = {"anButton8"};
    const Case cases[] = {
        {"screen only",
         screenOnly,
         {hubLine, std::string("No Tarn-KnobDeck found on hub ") + kHub}},
        {"knob only", knobOnly, {hubLine, std::string("No Tarn-TinyScreen found on hub ") + kHub}},
        {"neither", neither, {hubLine, std::string("No Tarn-KnobDeck found on hub ") + kHub}},
        {"name shorter than the prefix",
         shortName,
         {hubLine, std::string("No Tarn-KnobDeck found on hub ") + kHub}},
        // Taken as the serial, which then names no decoder.
        {"name that is just the prefix",
         exactPrefix,
         {hubLine, knobLines[0], "found Tarn-KnobDeck : TKNDCK01",
          "No  quadratureDecoder1 found on  TKNDCK01" + kHint}},
        {"decoder 2 disabled",
         noDecoder2,
         {hubLine, knobLines[0], knobLines[1],
          "No  quadratureDecoder2 found on  " + std::string(kKnob) + kHint}},
        {"button 8 disabled",
         noButton,
         {hubLine, knobLines[0], knobLines[1],
          "No  anButton8 found on  " + std::string(kKnob) + kHint}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        start(c.topology);
        EXPECT_EQ(afterInit(logLines()), c.lines);
        EXPECT_EQ(controller->state, 1);
    }
}

TEST_F(PanelDiscoveryTest, WiresThePanelOnAnyPortOrderAndListsTheEndpoints) {
    Topology swapped;
    swapped.port1 = "", swapped.port2 = kKnob, swapped.port3 = kScreen;
    start(swapped);
    EXPECT_EQ(afterInit(logLines()),
              (std::vector<std::string>{std::string("found hub") + kHub,
                                        std::string("found Tarn-tinyScreen : ") + kScreen,
                                        std::string("found Tarn-KnobDeck : ") + kKnob,
                                        "Audio Endpoints list:", " 1-Speakers (USB Audio)",
                                        " 2-Headphones", " 3-Line Out (2- Dock)",
                                        "All set, now running..."}));
    EXPECT_EQ(controller->state, 2);
    EXPECT_EQ(devices.written("quadratureDecoder1", "currentValue"), std::vector<std::string>{"0"});
    EXPECT_EQ(devices.written("quadratureDecoder2", "currentValue"), std::vector<std::string>{"0"});
    EXPECT_EQ(devices.written("colorLedCluster", "activeLedCount"), std::vector<std::string>{"2"});
    EXPECT_EQ(devices.written("colorLedCluster", "ledType"), std::vector<std::string>{"2"});

    // Later arrivals only refresh the panel.
    consoleText.clear();
    devices.clearWrites();
    controller->moduleArrived(TarnModule::find(kHub));
    controller->moduleArrived(TarnModule::find(kKnob));
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(displayCommands().front(), "2h");
    EXPECT_TRUE(controller->needsRedraw);
    EXPECT_EQ(controller->lastRenderAt, 0u);
}

TEST_F(PanelDiscoveryTest, RetriesAtTheNextHubArrivalOnly) {
    Topology noDecoder2;
    noDecoder2.missing = {"quadratureDecoder2"};
    start(noDecoder2);
    ASSERT_EQ(controller->state, 1);

    build(Topology());                          // the decoder is enabled again
    TarnModule::find(kKnob)->invalidateCache(); // as the library does when a device changes
    consoleText.clear();
    controller->moduleArrived(TarnModule::find(kKnob));
    EXPECT_TRUE(logLines().empty());
    controller->moduleArrived(TarnModule::find(kHub));
    EXPECT_TRUE(logged("All set, now running...")) << consoleText;
    EXPECT_EQ(controller->state, 2);
}

TEST_F(PanelDiscoveryTest, WritesThePowerOnColourOnlyWhenItDiffers) {
    struct Case {
        const char *name;
        std::string stored;
        bool written;
    };
    const Case cases[] = {
        {"already red", std::string("\x40\x00\x00", 3), false},
        {"green", std::string("\x00\x40\x00", 3), true},
        {"unreadable", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        devices.powerOnColors = c.stored;
        start();
        ASSERT_EQ(controller->state, 2);
        std::vector<std::string> expected = kHeartbeatStart;
        if (c.written) expected.insert(expected.begin(), "SC1,1,400000");
        // The knob's and the screen's own arrivals restart the heartbeat after that.
        std::vector<std::string> sent = ledCommands();
        sent.resize(std::min(sent.size(), expected.size()));
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(devices.written("module", "persistentSettings"),
                  c.written ? std::vector<std::string>{"1"} : std::vector<std::string>{});
    }
}

TEST_F(PanelDiscoveryTest, AudioServiceFailureIsLoggedAndRetried) {
    audioPlatform->failCall(MemoryAudioPlatform::Call::EnumAudioEndpoints,
                            sonvane::kAudioErrorFail);
    start();
    EXPECT_EQ(controller->state, 1);
    EXPECT_EQ(loggedCount("** ERROR ** panel discovery: "), 1) << consoleText;

    audioPlatform->clearFailures();
    controller->moduleArrived(TarnModule::find(kHub));
    EXPECT_EQ(controller->state, 2);
}

TEST_F(PanelDiscoveryTest, RegistrationFailureIsLoggedWithoutThePassword) {
    devices.registerFailure = "cannot reach";
    start(Topology(), "http://admin:s3cr%t@127.0.0.1:4444");
    EXPECT_TRUE(logged("Cannot register the hub: cannot reach http://admin:****@127.0.0.1:4444"))
        << consoleText;
    EXPECT_EQ(consoleText.find("s3cr%t"), std::string::npos);
    EXPECT_TRUE(logged("init done"));
}

class PanelRunTest : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        start();
        ASSERT_EQ(controller->state, 2) << consoleText;
        devices.clearWrites();
    }
    TarnQuadratureDecoder *knob(int n) {
        return TarnQuadratureDecoder::find(std::string(kKnob) + ".quadratureDecoder" +
                                           std::to_string(n));
    }
    TarnAnButton *button() { return TarnAnButton::find(std::string(kKnob) + ".anButton8"); }
    // What the next render sends: the hidden layer's drawing (however the display batched
    // it), then the display's own commands; "" when nothing was sent.
    std::string nextPicture() {
        devices.clearWrites();
        advance(100);
        controller->render();
        std::string drawing, display;
        for (const std::string &command : displayCommands()) {
            if (command[0] == '2')
                drawing += command.substr(1);
            else
                display += "|" + command;
        }
        return drawing + display;
    }
};

TEST_F(PanelRunTest, HeartbeatIsRefreshedEvery13500Ms) {
    advance(13499);
    controller->refreshHeartbeat();
    EXPECT_TRUE(ledCommands().empty());
    advance(1);
    controller->refreshHeartbeat();
    EXPECT_EQ(ledCommands(), kHeartbeatRefresh);

    // Refused writes leave the LED to turn red by itself; the next refresh is still due later.
    devices.clearWrites();
    devices.refuseWrites = true;
    advance(13500);
    EXPECT_NO_THROW(controller->refreshHeartbeat());
    devices.refuseWrites = false;
    controller->refreshHeartbeat();
    EXPECT_TRUE(ledCommands().empty());
}

TEST_F(PanelRunTest, ScreenShowsNameVolumeBarAndMuteSymbol) {
    // The default, "Line Out (2- Dock)", split before its parenthesis.
    const std::string name = "xT0,8,3,Line Out \x1bT0,16,3,(2- Dock)\x1b";
    const std::string bar = "xT0,8,3,Line Out \x1bR23,10,73,15B23,10,48,15";
    const std::string mute = "c000000B80,0,95,15cffffff@84,5-87,5-90,2-90,13-87,10-84,10-84,5"
                             "@80,0-95,15";
    audioPlatform->notifyDefaultDeviceChanged();
    EXPECT_EQ(nextPicture(), name + "|E1,2");
    EXPECT_EQ(nextPicture(), "") << "nothing changed";

    audioPlatform->notifyVolume(u"line", true);
    EXPECT_EQ(nextPicture(), bar + "|E1,2");
    advance(4800);
    EXPECT_EQ(nextPicture(), "") << "the bar stays for 5 s";
    advance(100);
    EXPECT_EQ(nextPicture(), name + "|E1,2");

    button()->deliverValue("15");
    EXPECT_EQ(nextPicture(), name + mute + "|E1,2");
    advance(6000);
    EXPECT_EQ(nextPicture(), "") << "no bar while muted";

    // A name with no parenthesis, or one that opens with it, stays whole.
    audioPlatform->setEndpoints({{u"line", u"(Dock) Line Out", u"", 0.5f, false}});
    audioPlatform->setDefault(u"line");
    audioPlatform->notifyDefaultDeviceChanged();
    EXPECT_EQ(nextPicture(), "xT0,8,3,(Dock) Line Out\x1bT0,16,3,\x1b|E1,2");
}

TEST_F(PanelRunTest, FirstKnobMovesTheDefaultAroundTheList) {
    // Default at position 2 of three.
    struct Case {
        const char *value;
        const char16_t *defaultAfter;
    };
    const Case cases[] = {
        {"1", u"spk"}, {"-4", u"hp"}, {"3", u"line"}, {" +2", u"hp"}, {"0", u"line"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        audioPlatform->setDefault(u"line");
        audioPlatform->notifyDefaultDeviceChanged();
        devices.clearWrites();
        knob(1)->deliverValue(c.value);
        EXPECT_EQ(audioPlatform->defaultId(), c.defaultAfter);
        EXPECT_EQ(devices.written("quadratureDecoder1", "currentValue"),
                  std::string(c.value) == "0" ? std::vector<std::string>{}
                                              : std::vector<std::string>{"0"});
    }
}

TEST_F(PanelRunTest, SecondKnobStepsTheVolumeWithinRange) {
    struct Case {
        float level;
        const char *value;
        float after;
    };
    const Case cases[] = {
        {0.5f, "1", 0.55f}, {0.98f, "2", 1.0f}, {0.03f, "-1", 0.0f}, {0.5f, "-3", 0.35f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        controller->audio->defaultEndpointVolume().setMasterVolumeLevelScalar(c.level);
        knob(2)->deliverValue(c.value);
        EXPECT_NEAR(audioPlatform->endpoint(u"line").volume, c.after, 1e-6);
    }
}

TEST_F(PanelRunTest, OnlyFifteenTogglesMute) {
    const struct {
        const char *value;
        bool muted;
    } cases[] = {{"150", false}, {"1", false}, {"15", true}, {"1000", true}, {"15", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        button()->deliverValue(c.value);
        EXPECT_EQ(audioPlatform->endpoint(u"line").muted, c.muted);
    }
}

TEST_F(PanelRunTest, PlatformFailureAtRenderIsLoggedOnceAndTheLoopGoesOn) {
    audioPlatform->failCall(MemoryAudioPlatform::Call::GetMute, sonvane::kAudioErrorFail);
    consoleText.clear();
    for (int i = 0; i < 3; ++i) {
        advance(200);
        EXPECT_NO_THROW(controller->step());
    }
    EXPECT_EQ(loggedCount("** ERROR ** screen: "), 1) << consoleText;

    audioPlatform->clearFailures();
    advance(200);
    controller->step();
    EXPECT_FALSE(controller->needsRedraw) << "drawn once the platform answers again";
}
