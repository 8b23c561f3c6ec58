// The knobs and the mute button end to end: turns and presses on the virtual panel change
// PulseAudio's default sink, volume and mute, as pactl sees them.
#include "tests/integration/panel_fixture.h"

#include <map>

using namespace paneltest;

// Each case over both ways of reaching the hub.
class PanelKnobsTest : public ::testing::TestWithParam<HubAddress> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(run.start({}, GetParam())) << run.failure();
        ASSERT_TRUE(run.waitUntilRunning()) << run.diagnostics();
    }
    PanelRun run;
};

TEST_P(PanelKnobsTest, FirstKnobMovesTheDefaultSinkAroundTheList) {
    // The program's list has followed a new default once it draws that sink's name.
    auto drawn = [&](const std::string &firstLine) {
        return eventually([&] {
            for (const std::string &text : displayTexts(run.hub))
                if (text.find("T0,8,3," + firstLine + "\x1b") != std::string::npos) return true;
            return false;
        });
    };
    const std::map<std::string, std::string> firstLines = {
        {"spk", "Speakers "}, {"hp", "Headphones "}, {"line", "Line Out "}};
    // The sinks in PulseAudio's order; each turn starts from "line", at position 2.
    const struct {
        int detents;
        const char *sink;
    } cases[] = {{1, "spk"}, {-4, "hp"}, {3, "line"}, {-1, "hp"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.detents);
        if (run.defaultSink() != "line") {
            ASSERT_TRUE(run.hub.ok("clear"));
            ASSERT_EQ(run.pulse.pactl({"set-default-sink", "line"}), 0);
            ASSERT_TRUE(drawn("Line Out ")) << run.diagnostics();
        }
        ASSERT_TRUE(run.hub.ok("clear"));
        ASSERT_TRUE(run.hub.turn(1, c.detents));
        EXPECT_TRUE(eventually([&] { return run.defaultSink() == c.sink; }))
            << run.defaultSink() << "\n"
            << run.diagnostics();
        EXPECT_TRUE(eventually([&] {
            return run.hub.attribute("knob.quadratureDecoder1.currentValue") == "0";
        })) << run.hub.attribute("knob.quadratureDecoder1.currentValue");
        // Setting the default it already has changes nothing to draw.
        if (std::string(c.sink) != "line") {
            EXPECT_TRUE(drawn(firstLines.at(c.sink)));
        }
    }
}

TEST_P(PanelKnobsTest, SecondKnobStepsTheVolumeByFivePercentWithinRange) {
    ASSERT_EQ(run.pulse.pactl({"set-sink-volume", "spk", "50%"}), 0);
    const struct {
        int detents;
        int percent;
    } cases[] = {{1, 55}, {-3, 40}, {15, 100}, {1, 100}, {-30, 0}, {2, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.detents);
        ASSERT_TRUE(run.hub.turn(2, c.detents));
        EXPECT_TRUE(eventually([&] { return run.volumePercent("spk") == c.percent; }))
            << run.volumePercent("spk") << "\n"
            << run.diagnostics();
        EXPECT_TRUE(eventually(
            [&] { return run.hub.attribute("knob.quadratureDecoder2.currentValue") == "0"; }));
    }
}

TEST_P(PanelKnobsTest, ButtonEightTogglesMuteOnlyAtFifteen) {
    const struct {
        int value;
        bool muted;
    } cases[] = {{150, false}, {1, false}, {15, true}, {1000, true}, {15, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(run.hub.press(8, c.value));
        if (c.muted == run.muted("spk")) {
            // Nothing is due to change: give a wrong toggle the time to show.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        EXPECT_TRUE(eventually([&] { return run.muted("spk") == c.muted; })) << run.diagnostics();
        ASSERT_TRUE(run.hub.release(8, 1000));
    }
}

TEST_P(PanelKnobsTest, AValueThatIsNoNumberIsLoggedAndThePanelGoesOn) {
    // A long value notification, as a hub with a confused decoder would send it.
    ASSERT_TRUE(run.hub.ok("notify 00005TKNDCK01-3C4D5,quadratureDecoder1,abc"));
    EXPECT_TRUE(run.waitForLog("** ERROR ** event handling: knob value \"abc\" is not a number"))
        << run.diagnostics();
    ASSERT_TRUE(run.hub.turn(1, 1));
    EXPECT_TRUE(eventually([&] { return run.defaultSink() == "hp"; })) << run.diagnostics();
    EXPECT_TRUE(run.program.running());
}

INSTANTIATE_TEST_SUITE_P(Addresses, PanelKnobsTest,
                         ::testing::Values(HubAddress::Http, HubAddress::Bare), addressLabel);
