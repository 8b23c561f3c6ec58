// Module operations that reach the device itself: saving its settings to flash.
#include "tests/integration/objects_hub_test.h"

#include <string>

using namespace objectstest;

namespace {

class ObjectsModule : public ObjectsOnVirtualHub {
  protected:
    std::string powerOnColour(int led) {
        auto lines = hub.lines("poweron " + std::to_string(led));
        return lines.empty() ? "" : lines[0];
    }
    int saves(const std::string &module) {
        auto lines = hub.lines("saves " + module);
        return lines.empty() ? -1 : std::stoi(lines[0]);
    }
};

TEST_F(ObjectsModule, SavedPowerOnColoursSurviveAPowerCycleAndUnsavedOnesDoNot) {
    TarnModule *knob = TarnModule::find(kKnobSerial);
    RawFunction *leds = RawFunction::find(kKnobSerial + ".colorLedCluster");
    ASSERT_NE(powerOnColour(1), "123456");
    const std::string untouched = powerOnColour(2);
    const int savesBefore = saves("knob");
    ASSERT_GE(savesBefore, 0);

    ASSERT_EQ(leds->write("command", "SC1,1,123456"), 0);
    ASSERT_EQ(knob->saveSettings(), 0);
    ASSERT_TRUE(pumpUntil([&] { return saves("knob") == savesBefore + 1; }));
    // Changed after the save: kept only until the module loses power.
    ASSERT_EQ(leds->write("command", "SC2,1,00ff00"), 0);
    ASSERT_TRUE(pumpUntil([&] { return powerOnColour(2) == "00ff00"; }));

    bool removed = false, back = false;
    TarnAPI::setRemovalHandler([&](TarnModule *module) { removed |= module == knob; });
    TarnAPI::setArrivalHandler([&](TarnModule *module) { back |= removed && module == knob; });
    ASSERT_TRUE(hub.powerCycle("knob", 500));
    ASSERT_TRUE(pumpUntil([&] { return back; }));

    EXPECT_EQ(powerOnColour(1), "123456");
    EXPECT_EQ(powerOnColour(2), untouched);
    EXPECT_EQ(saves("knob"), savesBefore + 1);
}

TEST_F(ObjectsModule, SettingsWritesGoToTheirModuleOnly) {
    struct Case {
        std::function<int32_t(TarnModule *)> write;
        std::string module, hubName, requestLine;
    } cases[] = {
        {[](TarnModule *m) { return m->saveSettings(); }, kKnobSerial, "knob",
         "GET /bySerial/" + kKnobSerial + "/api/module/persistentSettings?persistentSettings=1&. "},
        {[](TarnModule *m) { return m->saveSettings(); }, kHubSerial, "hub",
         "GET /api/module/persistentSettings?persistentSettings=1&. "},
        {[](TarnModule *m) { return m->revertSettings(); }, kScreenSerial, "screen",
         "GET /bySerial/" + kScreenSerial +
             "/api/module/persistentSettings?persistentSettings=0&. "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requestLine);
        const int knob = saves("knob"), screen = saves("screen"), hubSaves = saves("hub");
        const uint64_t start = lastRequestSequence();
        ASSERT_EQ(c.write(TarnModule::find(c.module)), 0);
        ASSERT_TRUE(pumpUntil([&] { return !requestsWith("persistentSettings", start).empty(); }));
        EXPECT_EQ(requestsWith("persistentSettings", start).front().line, c.requestLine);
        const bool save = c.requestLine.find("=1&") != std::string::npos;
        EXPECT_EQ(saves("knob"), knob + (save && c.hubName == "knob"));
        EXPECT_EQ(saves("screen"), screen);
        EXPECT_EQ(saves("hub"), hubSaves + (save && c.hubName == "hub"));
    }
}

} // namespace
