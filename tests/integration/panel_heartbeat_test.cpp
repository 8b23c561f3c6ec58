// The heartbeat LED and the panel's return after a power loss, end to end: the LED commands
// the virtual Tarn-KnobDeck receives, in order, and what the program sends again when the
// panel comes back.
#include "tests/integration/panel_fixture.h"

#include <algorithm>

using namespace paneltest;
using testsupport::HubCommandRecord;

namespace {

const std::vector<std::string> kStart = {
    "ZS0", "AR0,4000,0", "AR0,4000,15000", "AC0,100,1,1000", "SS0", "ZS1", "AR1,400000,1000",
    "SS1", "LS1,1,0,0"};
const std::vector<std::string> kRefresh = {"ZS0", "AR0,4000,0", "AR0,4000,15000", "AC0,100,1,1000",
                                           "SS0", "LS1,1,0,0"};

std::vector<std::string> texts(const std::vector<HubCommandRecord> &records, size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < records.size(); ++i) out.push_back(records[i].text);
    return out;
}

} // namespace

TEST(PanelHeartbeat, StartsGreenAndIsRefreshedAbout13SecondsLater) {
    PanelRun run;
    ASSERT_TRUE(run.start()) << run.failure();
    ASSERT_TRUE(run.waitUntilRunning()) << run.diagnostics();
    // At start: the power-on colour (the virtual module's is not red yet), the heartbeat,
    // sent again for each module's own arrival, each such arrival also asking for a refresh
    // at the next step. Then, after a pause, the first timed refresh.
    std::vector<HubCommandRecord> led;
    size_t pause = 0;
    auto refreshed = [&] {
        led = run.hub.ledCommands();
        if (!led.empty() && led.front().text == "SC1,1,400000") led.erase(led.begin());
        for (pause = 1; pause < led.size(); ++pause)
            if (led[pause].timeMs - led[pause - 1].timeMs > 5000) break;
        return pause + kRefresh.size() <= led.size();
    };
    ASSERT_TRUE(eventually(refreshed, 20000)) << ::testing::PrintToString(texts(led));
    const std::vector<std::string> sent = texts(led);
    ASSERT_GE(pause, kStart.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + kStart.size()), kStart);
    for (size_t at = kStart.size(); at < pause;) {
        ASSERT_LE(at + kRefresh.size(), pause) << ::testing::PrintToString(sent);
        const std::vector<std::string> &block =
            sent[at + 5] == kStart[5] ? kStart : kRefresh; // "ZS1" or "LS1,1,0,0"
        ASSERT_LE(at + block.size(), pause) << ::testing::PrintToString(sent);
        EXPECT_EQ(std::vector<std::string>(sent.begin() + at, sent.begin() + at + block.size()),
                  block);
        at += block.size();
    }
    EXPECT_EQ(
        std::vector<std::string>(sent.begin() + pause, sent.begin() + pause + kRefresh.size()),
        kRefresh);
    const int64_t gap = led[pause].timeMs - led[pause - 1].timeMs;
    EXPECT_LT(gap, 17000) << "refreshed after the LED turned red";
    // The refresh came before the green time ran out: the LED never left green.
    EXPECT_EQ(run.hub.ledColours().at(1), 0x004000u);
    EXPECT_EQ(run.hub.lines("poweron 1"), std::vector<std::string>{"400000"});
}

TEST(PanelHeartbeat, PowerCycledPanelIsRedrawnAndBeatsAgainWithoutANewListing) {
    PanelRun run;
    ASSERT_TRUE(run.start()) << run.failure();
    ASSERT_TRUE(run.waitUntilRunning()) << run.diagnostics();
    const std::vector<std::string> dark(16, std::string(96, '.'));
    ASSERT_TRUE(eventually([&] { return run.hub.screenRows() != dark; }));
    const std::vector<std::string> picture = run.hub.screenRows();
    ASSERT_TRUE(run.hub.ok("clear"));

    ASSERT_TRUE(run.hub.powerCycle("hub", 300));
    ASSERT_TRUE(eventually([&] { return run.hub.ledCommands().size() >= kStart.size(); }, 15000))
        << run.diagnostics();
    std::vector<std::string> led = texts(run.hub.ledCommands());
    EXPECT_EQ(std::vector<std::string>(led.begin(), led.begin() + kStart.size()), kStart);
    // Drawn again on the hidden layer, then swapped in.
    EXPECT_TRUE(eventually([&] { return run.hub.screenRows() == picture; })) << run.diagnostics();
    const std::vector<std::string> display = displayTexts(run.hub);
    ASSERT_FALSE(display.empty());
    EXPECT_EQ(display.front(), "2h");
    EXPECT_EQ(display.back(), "E1,2");
    EXPECT_EQ(run.logCount("Audio Endpoints list:"), 1) << run.diagnostics();
    EXPECT_EQ(run.logCount("All set, now running..."), 1);
}
