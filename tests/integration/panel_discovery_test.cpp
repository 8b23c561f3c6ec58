// Discovery end to end: what the program logs when it finds the panel on the virtual hub,
// for each way of reaching the hub, and for the layouts it cannot wire.
#include "tests/integration/panel_fixture.h"

#include <algorithm>

using namespace paneltest;

namespace {

const std::string kHub = "THUBETH1-0A1B2";
const std::string kKnob = "TKNDCK01-3C4D5";
const std::string kScreen = "TSCRN016-6E7F8";
// Follows the knob module's serial in the message about a missing decoder. The match is on exact
// text, so the double spaces in that message count too.
const std::string kHint = ", device must be configured with 2 quadrature decoders and 8 anbuttons";

// The lines from the first "found hub" on.
std::vector<std::string> fromFoundHub(const std::vector<std::string> &lines) {
    // rfind with position 0 can match only at the start of a line, so "found hub" further along
    // does not count.
    auto first = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        return line.rfind("found hub", 0) == 0;
    });
    // When no line matches, first equals end and the result is empty, so the caller's comparison
    // fails with the diagnostics instead of reading past the log.
    return std::vector<std::string>(first, lines.end());
}

} // namespace

TEST(PanelDiscovery, FindsThePanelAndListsTheEndpointsInPulseOrder) {
    // Each address form gets its own PanelRun, whose destructor stops all the processes before the
    // next form starts.
    for (HubAddress form : {HubAddress::Http, HubAddress::Bare}) {
        SCOPED_TRACE(addressName(form));
        PanelRun run;
        ASSERT_TRUE(run.start({}, form)) << run.failure();
        ASSERT_TRUE(run.waitUntilRunning()) << run.diagnostics();
        // The wait above ends on the last line expected here, so the log is complete up to that
        // point. The whole tail is compared: an extra, repeated or reordered line fails as well.
        EXPECT_EQ(
            fromFoundHub(run.logLines()),
            (std::vector<std::string>{"found hub" + kHub, "found Tarn-tinyScreen : " + kScreen,
                                      "found Tarn-KnobDeck : " + kKnob,
                                      "Audio Endpoints list:", " 1-Speakers (USB Audio)",
                                      " 2-Headphones (High Definition Audio Device)",
                                      " 3-Line Out (2- Dock)", "All set, now running..."}))
            << run.diagnostics();
        EXPECT_EQ(run.hub.attribute("knob.colorLedCluster.activeLedCount"), "2");
        EXPECT_EQ(run.hub.lines("poweron 1"), std::vector<std::string>{"400000"});
    }
}

TEST(PanelDiscovery, ModulesOnOtherPortsAreFound) {
    PanelRun run;
    // Port 1 stays empty and the knob module sits on port 3, so discovery passes only if it does
    // not depend on the ports used elsewhere in these tests.
    ASSERT_TRUE(run.start({"--port1", "none", "--port2", "screen", "--port3", "knob"}))
        << run.failure();
    EXPECT_TRUE(run.waitUntilRunning()) << run.diagnostics();
}

TEST(PanelDiscovery, IncompletePanelsSayWhatIsMissingAndAreRetriedAtTheNextHubArrival) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
        std::string missing; // the line, or how it begins
        std::string repair;  // control command that completes the panel
    };
    const Case cases[] = {
        {"no knob module",
         {"--port1", "none"},
         "No Tarn-KnobDeck found on hub " + kHub,
         "port 1 knob"},
        {"no screen module",
         {"--port2", "none"},
         "No Tarn-TinyScreen found on hub " + kHub,
         "port 2 screen"},
        {"decoder 2 disabled",
         {"--disable", "knob.quadratureDecoder2"},
         "No  quadratureDecoder2 found on  " + kKnob + kHint,
         "enable knob.quadratureDecoder2"},
        // Named by its port, yet without its LEDs: a failure the step reports.
        {"LED cluster disabled",
         {"--disable", "knob.colorLedCluster"},
         "** ERROR ** panel discovery: LED cluster " + kKnob + ".colorLedCluster: ",
         "enable knob.colorLedCluster"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PanelRun run;
        ASSERT_TRUE(run.start(c.options)) << run.failure();
        // The count must be exactly 1. Polling lets the program reach the failure first, and only
        // then does the check that it is not running mean anything.
        ASSERT_TRUE(eventually([&] { return run.logCountStartingWith(c.missing) == 1; }))
            << run.diagnostics();
        EXPECT_EQ(run.logCount("All set, now running..."), 0);

        // The repair comes before the power cycle because the hub's return is what sets off the
        // new attempt; the module must be complete by then.
        ASSERT_TRUE(run.hub.ok(c.repair));
        ASSERT_TRUE(run.hub.powerCycle("hub", 300));
        EXPECT_TRUE(run.waitUntilRunning()) << run.diagnostics();
        // The log keeps the lines of both attempts, so a count still at 1 shows that the second
        // attempt did not report the part as missing again.
        EXPECT_EQ(run.logCountStartingWith(c.missing), 1) << run.diagnostics();
    }
}
