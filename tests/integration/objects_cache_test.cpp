// Finding function objects and reading their attributes through the device's description
// document, as the hub serves it.
#include "tests/integration/objects_hub_test.h"

#include "functions/tarnquadraturedecoder.h"

using namespace objectstest;

namespace {

// These tests check that equivalent names lead to one object, that the module list and the
// function directory match the virtual hub, and that getters share a description document. Both
// fixtures inherit a started hub whose three modules are already in the directory, so objects can
// be looked up at once. The cache test works on the hub's request log: it notes the last sequence
// number, calls getters and compares the request lines that came after. Values are changed by
// turning a knob on the hub, not through the library.
class ObjectsFind : public ObjectsOnVirtualHub {};

TEST_F(ObjectsFind, OneObjectPerNameEachResolvingToItsFunction) {
    struct Case {
        std::string name, sameAs, hardwareId;
    };
    // The knob is looked up by its bare serial first and the hub by its ".module" name first, so
    // the shared object does not depend on which spelling is used first.
    const std::vector<Case> modules = {
        {kKnobSerial, kKnobSerial + ".module", kKnobSerial + ".module"},
        {kHubSerial + ".module", kHubSerial, kHubSerial + ".module"},
    };
    for (const Case &c : modules) {
        SCOPED_TRACE(c.name);
        TarnModule *module = TarnModule::find(c.name);
        EXPECT_EQ(module, TarnModule::find(c.sameAs));
        EXPECT_EQ(module, TarnModule::find(c.name));
        // A failure here leaves the whole test, not just this turn of the loop, so the ids are
        // compared only for modules that answer.
        ASSERT_TRUE(module->isOnline());
        EXPECT_EQ(module->hardwareId(), c.hardwareId);
    }

    const std::vector<Case> decoders = {
        {kKnobSerial + ".quadratureDecoder1", "", kKnobSerial + ".quadratureDecoder1"},
        {kKnobSerial + ".quadratureDecoder2", "", kKnobSerial + ".quadratureDecoder2"},
    };
    std::vector<TarnQuadratureDecoder *> found;
    for (const Case &c : decoders) {
        SCOPED_TRACE(c.name);
        TarnQuadratureDecoder *decoder = TarnQuadratureDecoder::find(c.name);
        EXPECT_EQ(decoder, TarnQuadratureDecoder::find(c.name));
        ASSERT_TRUE(decoder->isOnline());
        EXPECT_EQ(decoder->hardwareId(), c.hardwareId);
        EXPECT_EQ(decoder->ownerModule(), TarnModule::find(kKnobSerial));
        found.push_back(decoder);
    }
    // Both indexes exist: the loop pushes one decoder per case, and a failed assertion in it would
    // have ended the test.
    EXPECT_NE(found[0], found[1]);
    // Another class under the same name is another object, for the same function.
    TarnFunction *plain = TarnFunction::find(decoders[0].name);
    EXPECT_NE(static_cast<TarnFunction *>(found[0]), plain);
    ASSERT_TRUE(plain->isOnline());
    EXPECT_EQ(plain->descriptor(), found[0]->descriptor());
}

TEST_F(ObjectsFind, ModulesAreVisitedInTheDirectorysOrderWithTheirIdentity) {
    struct Expected {
        std::string serial, product;
        int32_t productId;
    };
    const std::vector<Expected> expected = {
        {kHubSerial, "TarnHub-Ethernet", 14},
        {kKnobSerial, "Tarn-KnobDeck", 81},
        {kScreenSerial, "Tarn-TinyScreen", 82},
    };
    std::vector<TarnModule *> visited;
    // The bound of ten ends the walk should next() never return null; a circular list then fails
    // the size check instead of hanging the test.
    for (TarnModule *m = TarnModule::first(); m && visited.size() < 10; m = m->next())
        visited.push_back(m);
    // The loop below indexes visited with the positions of expected, so the sizes must agree
    // before it runs.
    ASSERT_EQ(visited.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].serial);
        EXPECT_EQ(visited[i], TarnModule::find(expected[i].serial));
        EXPECT_EQ(visited[i]->serialNumber(), expected[i].serial);
        EXPECT_EQ(visited[i]->productName(), expected[i].product);
        EXPECT_EQ(visited[i]->productId(), expected[i].productId);
    }

    TarnModule *hubModule = TarnModule::find(kHubSerial);
    EXPECT_EQ(hubModule->subDevices(), (std::vector<std::string>{kKnobSerial, kScreenSerial}));
    EXPECT_EQ(hubModule->url(), hub.url() + "/");
    TarnModule *knob = TarnModule::find(kKnobSerial);
    EXPECT_EQ(knob->parentHub(), kHubSerial);
    // A module behind the hub is addressed below /bySerial/, whereas the hub's own URL is the
    // root.
    EXPECT_EQ(knob->url(), hub.url() + "/bySerial/" + kKnobSerial + "/");
    EXPECT_TRUE(knob->subDevices().empty());
}

TEST_F(ObjectsFind, FunctionsOfAModuleAsTheDirectoryHoldsThem) {
    TarnModule *knob = TarnModule::find(kKnobSerial);
    // Two decoders, eight buttons and one LED cluster make 11, at indexes 0 to 10. The cases check
    // both decoders, the first and last button (2 and 9) and the cluster.
    ASSERT_EQ(knob->countFunctions(), 11);
    struct Case {
        int32_t index;
        std::string id, type, base;
    } cases[] = {
        {0, "quadratureDecoder1", "QuadratureDecoder", "Sensor"},
        {1, "quadratureDecoder2", "QuadratureDecoder", "Sensor"},
        {2, "anButton1", "AnButton", "Function"},
        {9, "anButton8", "AnButton", "Function"},
        {10, "colorLedCluster", "ColorLedCluster", "Function"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(knob->functionIdAt(c.index), c.id);
        EXPECT_EQ(knob->functionTypeAt(c.index), c.type);
        EXPECT_EQ(knob->functionBaseTypeAt(c.index), c.base);
    }
}

class ObjectsCache : public ObjectsOnVirtualHub {
  protected:
    // The description requests the knob's functions caused since sequence after.
    std::vector<std::string> knobDescriptionRequests(uint64_t after) {
        // The part searched for ends at api.json, so both the full request and the one with ?fw=
        // appended are found.
        std::vector<std::string> lines;
        for (const auto &record : requestsWith("/bySerial/" + kKnobSerial + "/api.json", after))
            lines.push_back(record.line);
        return lines;
    }
};

TEST_F(ObjectsCache, GettersShareOneDescriptionAndThenAskForTheCompactForm) {
    // A validity far beyond the test's length: the sharing must not depend on its speed.
    TarnAPI::context().setCacheValidity(600000);
    // Marked after the fixture has listed the modules, so its requests do not count, but before
    // the finds, so a request caused by a find would.
    const uint64_t start = lastRequestSequence();
    TarnModule *knob = TarnModule::find(kKnobSerial);
    TarnQuadratureDecoder *decoder =
        TarnQuadratureDecoder::find(kKnobSerial + ".quadratureDecoder1");
    TarnFunction *button = TarnFunction::find(kKnobSerial + ".anButton8");

    EXPECT_EQ(knob->productName(), "Tarn-KnobDeck");
    EXPECT_EQ(knob->firmwareRelease(), "61015");
    EXPECT_EQ(knob->luminosity(), 50);
    EXPECT_EQ(decoder->advertisedValue(), "0");
    EXPECT_EQ(button->advertisedValue(), "1000");
    // Five getters on three objects must leave exactly one line. The space after api.json is part
    // of the comparison, so a request with a query would not match.
    EXPECT_EQ(knobDescriptionRequests(start),
              (std::vector<std::string>{"GET /bySerial/" + kKnobSerial + "/api.json "}));

    // Once the cached document has expired the knob is asked for the compact form relative
    // to the firmware it described; the values read from it are the current ones.
    ASSERT_TRUE(hub.turn(1, 2));
    const uint64_t beforeCompact = lastRequestSequence();
    decoder->invalidateCache();
    // The long validity still holds, so only the invalidation makes this getter reload. Turning by
    // 2 from 0 gives 2, and the next getter reads its text form from the same reply, which keeps
    // the count at one request.
    EXPECT_EQ(decoder->currentValue(), 2.0);
    EXPECT_EQ(decoder->advertisedValue(), "2");
    EXPECT_EQ(knobDescriptionRequests(beforeCompact),
              (std::vector<std::string>{"GET /bySerial/" + kKnobSerial + "/api.json?fw=61015 "}));

    // Constant attributes stay as first read, whatever the cache does.
    knob->invalidateCache();
    const uint64_t afterCompact = lastRequestSequence();
    EXPECT_EQ(knob->productName(), "Tarn-KnobDeck");
    EXPECT_EQ(knob->serialNumber(), kKnobSerial);
    // The cache was invalidated just before, so a getter that consulted it would show up here as a
    // request.
    EXPECT_TRUE(knobDescriptionRequests(afterCompact).empty());
}

} // namespace
