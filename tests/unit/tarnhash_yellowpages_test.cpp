/*
 * Exercises the directory of functions that devices offer: resolving names, listing by class,
 * reporting changes, setting values by index and describing a function. The fixture registers two
 * devices and then their functions, and the tests look these up by text or by descriptor.
 * descriptor() and nameOf() convert between a descriptor and readable text, so expectations can be
 * written as "serial.functionId". One test follows the index blocks in tarnDir directly, and the
 * last one checks plain text conversion without the fixture.
 */
#include "core/tarnhash_table.h"

#include "tarnapi_fixture.h"

#include <string>

using tarntest::CoreTest;
using tarntest::intern;
using tarntest::textOf;

namespace {

// Packs the serial's reference into the low 16 bits and the function id's into the bits above;
// nameOf takes them apart the same way.
tarnFunctionDescriptor descriptor(const std::string &serial, const std::string &functionId) {
    return (tarnFunctionDescriptor)(intern(serial) | (uint32_t)intern(functionId) << 16);
}

// Negative values are result codes, not references, so they are printed as numbers before any bits
// are split off. That lets one table expect both "S1.module" and "-1".
std::string nameOf(tarnFunctionDescriptor d) {
    if (d < 0) return std::to_string(d);
    return textOf((tarnStrRef)(d & 0xFFFF)) + "." + textOf((tarnStrRef)(d >> 16));
}

} // namespace

// Two devices behind one hub:
//   S1 "deck": module, anButton1 "mute", anButton2, temperature "temp" (sensor), quadratureDecoder1
//   S2:        module, anButton1, temperature (sensor)
class TarnYellowPages : public CoreTest {
  protected:
    // The devices are registered before their functions. The tests rely on this data: S1 comes
    // ahead of S2 in listings, the modules have no function index (-1), and base type 1 marks the
    // sensors.
    void SetUp() override {
        CoreTest::SetUp();
        tarnUrlRef hub = tarntest::hubUrl("127.0.0.1", 4444);
        addDevice("S1", tarntest::childUrl(hub, "S1"), "deck");
        addDevice("S2", tarntest::childUrl(hub, "S2"));
        add("Module", "S1", "module", "", 0, -1);
        add("AnButton", "S1", "anButton1", "mute", 0, 1);
        add("AnButton", "S1", "anButton2", "", 0, 2);
        add("Temperature", "S1", "temperature", "temp", 1, 3);
        add("QuadratureDecoder", "S1", "quadratureDecoder1", "", 0, 4);
        add("Module", "S2", "module", "", 0, -1);
        add("AnButton", "S2", "anButton1", "", 0, 1);
        add("Temperature", "S2", "temperature", "", 1, 2);
    }
    // An empty logicalName is passed on as -1, which leaves a stored name as it is, so this helper
    // cannot clear one.
    int add(const char *cls, const char *serial, const char *functionId, const char *logicalName,
            int baseType, int index, const char *value = nullptr) {
        return tarnYpRegister(intern(cls), intern(serial), intern(functionId),
                              *logicalName ? intern(logicalName) : -1, baseType, index, value);
    }
    std::vector<std::string> list(const char *cls, int serialFilter = -1,
                                  tarnFunctionDescriptor previous = 0) {
        tarnFunctionDescriptor buffer[32];
        int needed = -1;
        int n = tarnYpList(cls, serialFilter, previous, buffer, sizeof buffer, &needed);
        // needed is in bytes, four for a descriptor. It equals 4 * n only while the whole result
        // fits, so a fixture with more than 32 matches needs a larger buffer.
        EXPECT_EQ(needed, 4 * n);
        std::vector<std::string> names;
        for (int i = 0; i < n; i++) names.push_back(nameOf(buffer[i]));
        return names;
    }
};

TEST_F(TarnYellowPages, ResolvesByDeviceFunctionAndLogicalNames) {
    // A name can be device.function, where either part may be a logical name, or a function's
    // logical name, or a device alone, which gives its function of the class. With an empty device
    // part the first match wins: ".anButton1" finds S1's although S2 has one too. A match must
    // also fit the class, so "mute" is no Sensor. The result is -1 when the name matches nothing
    // and -2 when the class has no function at all.
    struct Case {
        const char *cls;
        const char *name;
        std::string expected;
    } cases[] = {
        {"Function", "S1.module", "S1.module"},
        {"Module", "S1", "S1.module"},
        {"Function", "deck.anButton2", "S1.anButton2"},
        {"Function", "mute", "S1.anButton1"},
        {"Sensor", "S1.temperature", "S1.temperature"},
        {"Sensor", "S1.anButton1", "-1"},
        {"Sensor", "temp", "S1.temperature"},
        {"Sensor", "mute", "-1"},
        {"Temperature", "S2", "S2.temperature"},
        {"Temperature", "deck", "S1.temperature"},
        {"AnButton", "mute", "S1.anButton1"},
        {"AnButton", "S1.mute", "S1.anButton1"},
        {"AnButton", ".anButton1", "S1.anButton1"},
        {"AnButton", "S2.anButton2", "-1"},
        {"AnButton", "nosuch", "-1"},
        {"AnButton", "", "-1"},
        {"AnButton", "S2.", "-1"},
        {"Relay", "S1", "-2"},
        {"HubPort", "S1", "-2"}, // a known text, but no function of that class
    };
    for (const Case &c : cases)
        EXPECT_EQ(nameOf(tarnYpResolve(c.cls, c.name)), c.expected) << c.cls << " " << c.name;
}

TEST_F(TarnYellowPages, ListsInCategoryThenListOrderAfterPrevious) {
    EXPECT_EQ(list("AnButton"),
              (std::vector<std::string>{"S1.anButton1", "S1.anButton2", "S2.anButton1"}));
    // The search resumes after the given descriptor, which is itself left out; passing the last
    // one gives an empty list.
    EXPECT_EQ(list("AnButton", -1, descriptor("S1", "anButton1")),
              (std::vector<std::string>{"S1.anButton2", "S2.anButton1"}));
    EXPECT_EQ(list("AnButton", -1, descriptor("S2", "anButton1")), std::vector<std::string>{});
    EXPECT_EQ(list("Function", intern("S2")),
              (std::vector<std::string>{"S2.anButton1", "S2.temperature"}));
    // A null class lists like "Function": four functions on S1 and two on S2. The two modules are
    // left out and appear only when "Module" is asked for.
    EXPECT_EQ(list(nullptr).size(), 6u);
    EXPECT_EQ(list("Sensor"), (std::vector<std::string>{"S1.temperature", "S2.temperature"}));
    EXPECT_EQ(list("Module"), (std::vector<std::string>{"S1.module", "S2.module"}));
    EXPECT_EQ(list("Relay"), std::vector<std::string>{});

    // A buffer with room for one descriptor still reports everything that matched.
    tarnFunctionDescriptor one[2] = {0, 0};
    int needed = 0;
    // Seven bytes hold one whole descriptor of four, so one is stored and one[1] stays 0. needed
    // still says 12, for three matches.
    EXPECT_EQ(tarnYpList("AnButton", -1, 0, one, 7, &needed), 1);
    EXPECT_EQ(needed, 12);
    EXPECT_EQ(one[1], 0);
}

TEST_F(TarnYellowPages, RegistrationReportsChanges) {
    // Exactly six bytes with no terminator, so the callee must not treat the value as a C string.
    const char value[6] = {'1', '2', '3', '4', '5', '6'};
    // The rows build on one another. Base type -1 and a null value leave what is stored, so going
    // from 0 to 1 is reported once and the repeat gives 0.
    struct Case {
        const char *what;
        const char *logicalName;
        int baseType;
        const char *value;
        int changed;
    } cases[] = {
        {"known, nothing new", "", -1, nullptr, 0},
        {"logical name", "button", -1, nullptr, 1},
        {"same logical name", "button", -1, nullptr, 0},
        {"value", "", -1, value, 1},
        {"same value", "", -1, value, 0},
        {"base type learnt", "", 1, nullptr, 1},
        {"base type again", "", 1, nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(add("AnButton", "S2", "anButton1", c.logicalName, c.baseType, -1, c.value),
                  c.changed)
            << c.what;
    // Finding it needs both the name and the base type from the rows above, so neither was lost
    // when later rows passed an empty name.
    EXPECT_EQ(nameOf(tarnYpResolve("Sensor", "button")), "S2.anButton1");
    EXPECT_EQ(add("AnButton", "S2", "anButton9", "", 0, 9), 1);
}

// A block holds six entries, so index 7 falls in the second block at slot 7 - 6 = 1. Indexes 3 to
// 6 are unused on S2, which shows that a slot follows from the index and not from the order of
// registration.
TEST_F(TarnYellowPages, FunctionIndexSevenLivesInSlotOneOfTheSecondBlock) {
    ASSERT_EQ(add("AnButton", "S2", "anButton7", "", 0, 7), 1);
    int device = tarnWpDeviceIndex(intern("S2"));
    ASSERT_GE(device, 0);
    uint16_t firstBlock = tarnDir.deviceFunIndex[device];
    // Block number 0 means none, so each number is checked before it is followed.
    ASSERT_NE(firstBlock, 0);
    ASSERT_EQ(tarnBlockAt(firstBlock)->head.kind, TARN_BLK_FUNINDEX);
    uint16_t secondBlock = tarnBlockAt(firstBlock)->head.link;
    ASSERT_NE(secondBlock, 0);
    ASSERT_EQ(tarnBlockAt(secondBlock)->head.kind, TARN_BLK_FUNINDEX);
    uint16_t entry = tarnBlockAt(secondBlock)->funIndex.entries[1];
    ASSERT_NE(entry, 0);
    EXPECT_EQ(textOf(tarnBlockAt(entry)->yp.functionId), "anButton7");
    // The module function has no index and no slot; the others sit at their index.
    EXPECT_EQ(textOf(tarnBlockAt(tarnBlockAt(firstBlock)->funIndex.entries[1])->yp.functionId),
              "anButton1");
    EXPECT_EQ(tarnBlockAt(firstBlock)->funIndex.entries[0], 0);
}

TEST_F(TarnYellowPages, SetsValuesByDeviceAndFunctionIndex) {
    int device = tarnWpDeviceIndex(intern("S1"));
    tarnFunctionDescriptor desc = 0;
    char value[TARN_VALUE_SIZE];
    // The low hex digit of functionInfo is the function index and the next one the encoding: 0x23
    // is index 3 with encoding 2. Changing only the encoding to 0x13 counts as a change even
    // though the bytes are the same. A null value stores nothing but still fills in the
    // descriptor. Values are padded with zeros to six bytes.
    struct Case {
        const char *what;
        int functionInfo;
        const char *value;
        int changed;
        std::string descriptor;
    } cases[] = {
        {"new value", 0x23, "21.5\0\0", 1, "S1.temperature"},
        {"same value", 0x23, "21.5\0\0", 0, "S1.temperature"},
        {"new encoding only", 0x13, "21.5\0\0", 1, "S1.temperature"},
        {"lookup only", 0x03, nullptr, 0, "S1.temperature"},
        {"no function at that index", 0x09, "xxxxxx", 0, "-1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tarnYpSetValueByIndex(device, c.functionInfo, c.value, &desc), c.changed)
            << c.what;
        EXPECT_EQ(nameOf(desc), c.descriptor) << c.what;
    }
    ASSERT_EQ(
        tarnYpDescribe(descriptor("S1", "temperature"), nullptr, nullptr, nullptr, nullptr, value),
        0);
    EXPECT_STREQ(value, "21.5");
    // An index without a device, or a negative one, is no error code here: the result is 0, as for
    // an unchanged value, and only the descriptor of -1 tells them apart.
    EXPECT_EQ(tarnYpSetValueByIndex(200, 3, "abcdef", &desc), 0);
    EXPECT_EQ(desc, -1);
    EXPECT_EQ(tarnYpSetValueByIndex(-1, 3, "abcdef", &desc), 0);
}

TEST_F(TarnYellowPages, DescribesAFunctionFromItsDescriptor) {
    // Only six characters of a value are kept, so "ABCDEFGH" comes back as "ABCDEF".
    ASSERT_EQ(add("AnButton", "S2", "anButton3", "vol", 0, 3, "ABCDEFGH"), 1);
    char serial[TARN_NAME_SIZE], functionId[TARN_NAME_SIZE], baseClass[TARN_NAME_SIZE];
    char logical[TARN_NAME_SIZE], value[TARN_VALUE_SIZE];
    ASSERT_EQ(tarnYpDescribe(descriptor("S2", "anButton3"), serial, functionId, baseClass, logical,
                             value),
              0);
    EXPECT_STREQ(serial, "S2");
    EXPECT_STREQ(functionId, "anButton3");
    EXPECT_STREQ(baseClass, "Function");
    EXPECT_STREQ(logical, "vol");
    EXPECT_STREQ(value, "ABCDEF");

    // Outputs the caller does not want may be null.
    ASSERT_EQ(tarnYpDescribe(descriptor("S1", "temperature"), nullptr, nullptr, baseClass, logical,
                             nullptr),
              0);
    EXPECT_STREQ(baseClass, "Sensor");
    EXPECT_STREQ(logical, "temp");

    // S2 has no anButton2, so the lookup fails. The old text must be gone even then, so that a
    // caller who ignores the result does not show a stale value.
    strcpy(value, "stale");
    EXPECT_EQ(
        tarnYpDescribe(descriptor("S2", "anButton2"), nullptr, nullptr, nullptr, nullptr, value),
        -1);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(tarnYpDescribe(-5, nullptr, nullptr, nullptr, nullptr, value), -1);
}

TEST(TarnFunctionClass, DerivesTheClassFromTheFunctionId) {
    // The first letter is raised and the number at the end dropped, with its hyphen if there is
    // one. An empty id gives an empty class and length 0.
    struct Case {
        const char *functionId;
        const char *className;
    } cases[] = {
        {"anButton3", "AnButton"},      {"quadratureDecoder12", "QuadratureDecoder"},
        {"temperature", "Temperature"}, {"module", "Module"},
        {"hubPort-2", "HubPort"},       {"", ""},
    };
    for (const Case &c : cases) {
        char cls[TARN_DICT_KEY_SIZE + 1];
        EXPECT_EQ(tarnFunctionIdToClass(c.functionId, cls, sizeof cls), (int)strlen(c.className));
        EXPECT_STREQ(cls, c.className);
    }
    // Three characters and the terminator fill the buffer, so "AnButton" is cut to "AnB".
    char small[4];
    tarnFunctionIdToClass("anButton3", small, sizeof small);
    EXPECT_STREQ(small, "AnB");
}
