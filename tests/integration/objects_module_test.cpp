// Module operations that reach the device itself: saving its settings to flash.
#include "tests/integration/objects_hub_test.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace objectstest;

namespace {

// These tests cover calls that act on a module itself: saving and reverting its settings, and
// receiving its log lines. The fixture's helpers ask the virtual hub directly rather than the
// library, so what was sent is compared with what the device took. Writes return before the hub
// has handled them, so the tests poll with pumpUntil before they compare. Counters and colours are
// read beforehand, because the checks are on changes.
class ObjectsModule : public ObjectsOnVirtualHub {
  protected:
    std::string powerOnColour(int led) {
        auto lines = hub.lines("poweron " + std::to_string(led));
        return lines.empty() ? "" : lines[0];
    }
    int saves(const std::string &module) {
        auto lines = hub.lines("saves " + module);
        // No line gives -1, which cannot be mistaken for a count; the power cycle test rejects it
        // before relying on the number.
        return lines.empty() ? -1 : std::stoi(lines[0]);
    }
};

TEST_F(ObjectsModule, SavedPowerOnColoursSurviveAPowerCycleAndUnsavedOnesDoNot) {
    TarnModule *knob = TarnModule::find(kKnobSerial);
    RawFunction *leds = RawFunction::find(kKnobSerial + ".colorLedCluster");
    // Were the colour there already, finding it after the power cycle would say nothing about the
    // save.
    ASSERT_NE(powerOnColour(1), "123456");
    const std::string untouched = powerOnColour(2);
    const int savesBefore = saves("knob");
    ASSERT_GE(savesBefore, 0);

    ASSERT_EQ(leds->write("command", "SC1,1,123456"), 0);
    ASSERT_EQ(knob->saveSettings(), 0);
    // The second colour may be written only once the save has been counted; otherwise the save
    // could still take it in.
    ASSERT_TRUE(pumpUntil([&] { return saves("knob") == savesBefore + 1; }));
    // Changed after the save: kept only until the module loses power.
    ASSERT_EQ(leds->write("command", "SC2,1,00ff00"), 0);
    // The colour must be seen on the device before the power is cut, or finding the old one
    // afterwards could just mean that the write never arrived.
    ASSERT_TRUE(pumpUntil([&] { return powerOnColour(2) == "00ff00"; }));

    bool removed = false, back = false;
    TarnAPI::setRemovalHandler([&](TarnModule *module) { removed |= module == knob; });
    // Modules already present are also announced as arrivals by a refresh, so back is set only
    // after the removal. Comparing pointers works because the knob keeps one object across the
    // cycle.
    TarnAPI::setArrivalHandler([&](TarnModule *module) { back |= removed && module == knob; });
    ASSERT_TRUE(hub.powerCycle("knob", 500));
    ASSERT_TRUE(pumpUntil([&] { return back; }));

    EXPECT_EQ(powerOnColour(1), "123456");
    EXPECT_EQ(powerOnColour(2), untouched);
    // Losing and regaining power must not count as a save of its own.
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
        // All three counters are read before the call, so a save that reached the wrong module
        // would show as well.
        const int knob = saves("knob"), screen = saves("screen"), hubSaves = saves("hub");
        const uint64_t start = lastRequestSequence();
        ASSERT_EQ(c.write(TarnModule::find(c.module)), 0);
        // The call returns before the request is necessarily at the hub, so front() is taken only
        // once a matching line exists.
        ASSERT_TRUE(pumpUntil([&] { return !requestsWith("persistentSettings", start).empty(); }));
        EXPECT_EQ(requestsWith("persistentSettings", start).front().line, c.requestLine);
        const bool save = c.requestLine.find("=1&") != std::string::npos;
        // The condition adds 1 or 0. Saving the knob expects knob + 1 and an unchanged hub; the
        // revert case has "=0&" in its line, so save is false and no counter may move.
        EXPECT_EQ(saves("knob"), knob + (save && c.hubName == "knob"));
        EXPECT_EQ(saves("screen"), screen);
        EXPECT_EQ(saves("hub"), hubSaves + (save && c.hubName == "hub"));
    }
}

TEST_F(ObjectsModule, DeviceLogLinesReachTheModulesLogCallbackWhileItIsSet) {
    // Log lines are handed on from the hub's thread, as they are pulled; what they are kept in
    // outlives the test body, should an assertion end it with the callback still set.
    struct Received {
        std::mutex lock;
        std::vector<std::string> lines;
    };
    auto received = std::make_shared<Received>();
    // Takes the same lock as the callback, because the test's thread counts while the hub's thread
    // may be adding a line.
    auto count = [received](const std::string &text) {
        std::lock_guard<std::mutex> guard(received->lock);
        return std::count(received->lines.begin(), received->lines.end(), text);
    };
    TarnModule *knob = TarnModule::find(kKnobSerial);
    ASSERT_EQ(knob->setLogCallback([received, knob](TarnModule *module, const std::string &line) {
        std::lock_guard<std::mutex> guard(received->lock);
        if (module == knob) received->lines.push_back(line);
    }),
              0);
    ASSERT_TRUE(hub.ok("log knob first line"));
    ASSERT_TRUE(pumpUntil([&] { return count("first line") > 0; }));
    ASSERT_TRUE(hub.ok("log screen not the knob"));
    ASSERT_TRUE(hub.ok("log knob second line"));
    ASSERT_TRUE(pumpUntil([&] { return count("second line") > 0; }));
    // Each line once: a pull starts where the last one ended.
    EXPECT_EQ(count("first line"), 1);
    EXPECT_EQ(count("second line"), 1);
    // The callback drops lines that come with another module, so this fails only if the screen's
    // line was handed over as the knob's.
    EXPECT_EQ(count("not the knob"), 0);

    ASSERT_EQ(knob->setLogCallback(nullptr), 0);
    // Marked after the callback is cleared, so log pulls made while it was set are not counted.
    const uint64_t start = lastRequestSequence();
    ASSERT_TRUE(hub.ok("log knob after the watch"));
    // The stream keeps its order: once the turn that follows the announcement is seen, the
    // announcement has been seen too.
    ASSERT_TRUE(hub.turn(2, 1));
    TarnFunction *decoder = TarnFunction::find(kKnobSerial + ".quadratureDecoder2");
    // The second decoder stands at 0, so a turn by 1 is recognised by the value "1".
    ASSERT_TRUE(pumpUntil([&] { return decoder->advertisedValue() == "1"; }));
    std::string errmsg;
    // One more round of events gives a late pull or delivery the chance to happen before its
    // absence is checked.
    TarnAPI::waitAndHandleEvents(50, errmsg);
    EXPECT_TRUE(requestsWith("logs.txt", start).empty());
    EXPECT_EQ(count("after the watch"), 0);
}

} // namespace
