// Attribute writes: the request each one sends to the hub, what the hub makes of it, and the
// reload that follows.
#include "tests/integration/objects_hub_test.h"

#include <chrono>
#include <thread>

using namespace objectstest;

namespace {

class ObjectsWrite : public ObjectsOnVirtualHub {
  protected:
    // The first request line after sequence after that contains part, waited for (bounded):
    // writes are sent without waiting for the reply.
    std::string awaitRequest(const std::string &part, uint64_t after) {
        for (int i = 0; i < 200; ++i) {
            auto found = requestsWith(part, after);
            if (!found.empty()) return found.front().line;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
};

TEST_F(ObjectsWrite, EachWriteSendsItsRequestTextAndTheHubTakesTheValue) {
    struct Case {
        std::string function, attribute, value;
        std::string requestLine; // as the hub received it
        std::string hubAttribute, hubValue;
    } cases[] = {
        {kKnobSerial + ".colorLedCluster", "command", "SR0,2,ff0000",
         "GET /bySerial/" + kKnobSerial + "/api/colorLedCluster/command?command=SR0,2,ff0000&. ",
         "", ""},
        {kKnobSerial + ".module", "logicalName", "deck-1",
         "GET /bySerial/" + kKnobSerial + "/api/module/logicalName?logicalName=deck-1&. ",
         "knob.module.logicalName", "deck-1"},
        // Text goes out percent-encoded, in the Latin-1 the device keeps.
        {kScreenSerial + ".display", "command", "1T0,0,0,a b&caf\xc3\xa9~\x1b",
         "GET /bySerial/" + kScreenSerial +
             "/api/display/command?command=1T0,0,0,a%20b%26caf%E9~%1B&. ",
         "", ""},
        // The hub's own functions are at the root of its URL.
        {kHubSerial + ".module", "luminosity", "40", "GET /api/module/luminosity?luminosity=40&. ",
         "hub.module.luminosity", "40"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function + " " + c.attribute);
        const uint64_t start = lastRequestSequence();
        ASSERT_EQ(RawFunction::find(c.function)->write(c.attribute, c.value), 0);
        const std::string target = c.requestLine.substr(4, c.requestLine.find('?') - 4);
        EXPECT_EQ(awaitRequest(target, start), c.requestLine);
        if (!c.hubAttribute.empty()) {
            EXPECT_EQ(hub.attribute(c.hubAttribute), c.hubValue);
        }
    }
    auto shown = hub.displayCommands();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(testsupport::unescapeControlLine(shown.back().text), "1T0,0,0,a b&caf\xe9~\x1b");
    ASSERT_TRUE(pumpUntil([&] { return hub.ledColours().size() >= 2; }));
    EXPECT_EQ(hub.ledColours()[0], 0xFF0000u);
    EXPECT_EQ(hub.ledColours()[1], 0xFF0000u);
}

TEST_F(ObjectsWrite, AWriteWithoutAValueSendsTheAttributeNameOnly) {
    const uint64_t start = lastRequestSequence();
    RawFunction *button = RawFunction::find(kKnobSerial + ".anButton1");
    ASSERT_EQ(button->write("", ""), 0);
    // With an empty attribute name nothing follows the function's slash but the marker.
    EXPECT_EQ(awaitRequest("/api/anButton1/", start),
              "GET /bySerial/" + kKnobSerial + "/api/anButton1/&. ");
}

TEST_F(ObjectsWrite, TheNextGetterReloadsAfterAWriteEvenWithinTheCacheLifetime) {
    TarnAPI::context().setCacheValidity(600000);
    RawFunction *button = RawFunction::find(kKnobSerial + ".anButton3");
    ASSERT_EQ(button->logicalName(), "");
    const uint64_t start = lastRequestSequence();
    ASSERT_EQ(button->write("logicalName", "mute"), 0);
    EXPECT_EQ(button->logicalName(), "mute");
    EXPECT_EQ(requestsWith("/bySerial/" + kKnobSerial + "/api.json?fw=", start).size(), 1u);
}

} // namespace
