// The device function classes against the virtual hub: what reaches the hub, in which
// order, and what the virtual panel then shows.
#include "functions/tarncolorledcluster.h"
#include "functions/tarndisplay.h"
#include "functions/tarnhubport.h"
#include "functions/tarnquadraturedecoder.h"
#include "objects/tarnapi.h"
#include "objects/tarnmodule.h"
#include "tests/support/virtualhub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

const std::string kHubSerial = "THUBETH1-0A1B2";
const std::string kKnob = "TKNDCK01-3C4D5";
const std::string kScreen = "TSCRN016-6E7F8";
using Strings = std::vector<std::string>;

// A started library with the virtual hub registered and its three modules enumerated.
class PanelOverHub : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hub.start()) << hub.output();
        std::string errmsg;
        ASSERT_EQ(TarnAPI::initialize(errmsg), 0) << errmsg;
        ASSERT_EQ(TarnAPI::addHub(hub.url(), errmsg), 0) << errmsg;
        ASSERT_TRUE(until([] {
            std::string ignored;
            // Errors are ignored because the loop tries again; only both modules being online ends
            // it early.
            TarnAPI::refreshDevices(ignored);
            return TarnModule::find(kKnob)->isOnline() && TarnModule::find(kScreen)->isOnline();
        })) << "the modules were not enumerated";
    }
    void TearDown() override {
        TarnAPI::release();
        hub.stop();
    }

    // Runs the library's events until done() holds, for at most 10 s.
    static bool until(const std::function<bool()> &done) {
        // Makes 500 rounds of 20 ms. Waiting inside the library instead of sleeping lets it handle
        // the events that the conditions depend on.
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            std::string ignored;
            TarnAPI::waitAndHandleEvents(20, ignored);
        }
        // A last look, since the final round of events may have brought the change.
        return done();
    }

    Strings received(const std::vector<HubCommandRecord> &log) {
        Strings texts;
        for (const HubCommandRecord &r : log) texts.push_back(r.text);
        return texts;
    }
    // Waits only for the number of commands; the test compares the contents afterwards, so a wrong
    // command shows as a difference and not as a timeout.
    bool ledCommandsArrive(const Strings &expected) {
        return until([&] { return received(hub.ledCommands()).size() >= expected.size(); });
    }
    bool displayCommandsArrive(size_t count) {
        return until([&] { return hub.displayCommands().size() >= count; });
    }

    VirtualHub hub;
};

TEST_F(PanelOverHub, HeartbeatCommandsReachTheModuleInOrder) {
    TarnColorLedCluster *leds = TarnColorLedCluster::find(kKnob + ".colorLedCluster");
    ASSERT_TRUE(leds->isOnline());
    // Sent before the first command under test, since the whole log is compared afterwards.
    hub.ok("clear");
    leds->resetSequence(0);
    // Colours reach the hub in hex without leading zeros: 0x004000 becomes 4000 in AR0,4000,0.
    leds->addRgbStep(0, 0x004000, 0);
    leds->addRgbStep(0, 0x004000, 15000);
    leds->addJump(0, 1);
    leds->startSequence(0);
    leds->resetSequence(1);
    leds->addRgbStep(1, 0x400000, 1000);
    leds->startSequence(1);
    leds->linkToSequence(1, 1, 0, 0);
    const Strings heartbeat = {"ZS0",      "AR0,4000,0", "AR0,4000,15000",  "AC0,100,1,1000",
                               "SS0",      "ZS1",        "AR1,400000,1000", "SS1",
                               "LS1,1,0,0"};
    ASSERT_TRUE(ledCommandsArrive(heartbeat));
    EXPECT_EQ(received(hub.ledCommands()), heartbeat);
    // Sequence 1 uses 0x400000, so reading 0x004000 from LED 1 shows that the link went to
    // sequence 0.
    std::vector<uint32_t> colours = hub.ledColours();
    ASSERT_GE(colours.size(), 2u);
    EXPECT_EQ(colours[1], 0x004000u) << "LED 1 follows the green sequence";
}

TEST_F(PanelOverHub, PowerOnColoursReadBack) {
    TarnColorLedCluster *leds = TarnColorLedCluster::find(kKnob + ".colorLedCluster");
    ASSERT_EQ(leds->setActiveLedCount(2), 0);
    ASSERT_EQ(leds->setPowerOnColor(1, 1, 0x400000), 0);
    ASSERT_EQ(leds->setPowerOnColor(0, 1, 0x0000A0), 0);
    ASSERT_TRUE(until([&] { return hub.lines("poweron 1") == Strings{"400000"}; }));
    // The arguments are the first LED and the count: (1, 1) is LED 1 alone, (0, 2) is both, in LED
    // order and not in the order they were set.
    EXPECT_EQ(leds->readPowerOnColors(1, 1), std::vector<int32_t>{0x400000});
    EXPECT_EQ(leds->readPowerOnColors(0, 2), (std::vector<int32_t>{0x0000A0, 0x400000}));
    ASSERT_EQ(leds->setRgbColor(0, 2, 0x123456), 0);
    ASSERT_TRUE(
        until([&] { return hub.ledColours().size() >= 2 && hub.ledColours()[1] == 0x123456u; }));
    EXPECT_EQ(leds->readRgbColors(0, 2), (std::vector<int32_t>{0x123456, 0x123456}));
}

TEST_F(PanelOverHub, HiddenLayerDrawingIsSentOnTheSwap) {
    TarnDisplay *display = TarnDisplay::find(kScreen + ".display");
    ASSERT_TRUE(display->isOnline());
    hub.ok("clear");
    display->resetDisplay();
    TarnDisplayLayer *back = display->layer(2);
    ASSERT_NE(back, nullptr);
    // Hiding is sent at once as 2h, after Z from the reset; the drawing that follows is held back.
    back->hide();
    ASSERT_TRUE(displayCommandsArrive(2));
    EXPECT_EQ(received(hub.displayCommands()), (Strings{"Z", "2h"}));

    // Each call adds a piece to one command: x, R23,10,73,15, B23,10,48,15, cffffff and P0,0,
    // which go out together behind the layer number 2.
    back->clear();
    back->drawRect(23, 10, 73, 15);
    back->fillRect(23, 10, 48, 15);
    back->setPenColor(0xFFFFFF);
    back->drawPixel(0, 0);
    // Nothing is sent while the layer is hidden: give a wrongly sent write time to arrive.
    std::string ignored;
    TarnAPI::waitAndHandleEvents(300, ignored);
    EXPECT_EQ(received(hub.displayCommands()), (Strings{"Z", "2h"}));
    EXPECT_EQ(hub.screenRows()[10], std::string(96, '.'));

    // The held drawing must go out before the exchange E1,2, or the old content would come to the
    // front; with Z and 2h that makes four commands.
    display->swapLayers(1, 2);
    ASSERT_TRUE(displayCommandsArrive(4));
    EXPECT_EQ(received(hub.displayCommands()),
              (Strings{"Z", "2h", "2xR23,10,73,15B23,10,48,15cffffffP0,0", "E1,2"}));
    Strings rows = hub.screenRows();
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0], "#" + std::string(95, '.'));
    EXPECT_EQ(rows[9], std::string(96, '.'));
    // Columns 22 to 74: the frame's top edge covers 23 to 73, 51 pixels, with a dark one on each
    // side.
    EXPECT_EQ(rows[10].substr(22, 53), "." + std::string(51, '#') + ".");
    // The fill covers 23 to 48, 26 pixels; 49 to 72 are 24 dark ones, and the frame's right edge
    // is at 73.
    EXPECT_EQ(rows[12].substr(22, 53), "." + std::string(26, '#') + std::string(24, '.') + "#.");
    EXPECT_EQ(hub.layerRows(2)[12], std::string(96, '.')) << "the old front layer went behind";
}

TEST_F(PanelOverHub, HubPortsNameTheirModules) {
    Strings names;
    for (const char *port : {".hubPort1", ".hubPort2", ".hubPort3"})
        names.push_back(TarnHubPort::find(kHubSerial + port)->logicalName());
    // The third port has no module and gives an empty name.
    EXPECT_EQ(names, (Strings{kKnob, kScreen, ""}));
    EXPECT_EQ(TarnHubPort::find(kHubSerial + ".hubPort1")->enabled(), 1);
}

TEST_F(PanelOverHub, DecoderValuesArriveAndTheDecoderIsWrittenBack) {
    TarnQuadratureDecoder *knob = TarnQuadratureDecoder::find(kKnob + ".quadratureDecoder1");
    Strings values;
    ASSERT_EQ(knob->setValueCallback([&](TarnQuadratureDecoder *d, const std::string &value) {
        if (d == knob) values.push_back(value);
    }),
              0);
    ASSERT_TRUE(until([&] { return !values.empty(); })) << "the current value comes at once";
    EXPECT_EQ(values.front(), "0");

    ASSERT_TRUE(hub.turn(1, 3));
    // Looks at the latest value, not the number of callbacks, so intermediate positions on the way
    // to 3 do no harm; back() is valid because a value has already arrived.
    ASSERT_TRUE(until([&] { return values.back() == "3"; }));
    EXPECT_EQ(knob->currentValue(), 3.0);

    // The turn by -2 below shows that this write took effect: it must end at -2, where counting on
    // from 3 would give 1.
    ASSERT_EQ(knob->setCurrentValue(0), 0);
    ASSERT_TRUE(
        until([&] { return hub.attribute("knob.quadratureDecoder1.currentValue") == "0"; }));
    ASSERT_TRUE(until([&] { return values.back() == "0"; })) << "the reset is notified too";
    ASSERT_TRUE(hub.turn(1, -2));
    ASSERT_TRUE(until([&] { return values.back() == "-2"; }));
}

} // namespace
