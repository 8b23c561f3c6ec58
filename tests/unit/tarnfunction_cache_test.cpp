/*
 * Exercises the module and function objects on the in-memory devices of ObjectLayerTest, checking
 * which calls reach a device and with what exact text. The getters of a module and of its
 * functions draw on one shared description, so the tests compare the logged synchronous requests
 * to tell a cached answer from a reload. Writes are logged as asynchronous requests and compared
 * byte for byte. The last tests check urlEncodeValue and formatString on their own, without the
 * fixture.
 */
#include "tests/unit/tarnfunction_test_devices.h"

#include "platform/thread.h"

#include <string>
#include <vector>

namespace {

using objtest::kKnob;
using objtest::ObjectLayerTest;

const std::string kKnobApi = "GET /bySerial/KNOBDECK-0A1B2/api.json \r\n\r\n";
// Sent once a description is held; fw repeats the firmwareRelease of that description, 51000 in
// the default knobDocument.
const std::string kKnobCompact = "GET /bySerial/KNOBDECK-0A1B2/api.json?fw=51000 \r\n\r\n";

using FunctionCache = ObjectLayerTest;

TEST_F(FunctionCache, FindGivesOneObjectPerName) {
    TarnModule *bySerial = TarnModule::find(kKnob);
    EXPECT_EQ(TarnModule::find(std::string(kKnob) + ".module"), bySerial);
    EXPECT_EQ(TarnModule::find(std::string(kKnob)), bySerial);
    EXPECT_NE(TarnModule::find("deck"), bySerial) << "another name, another object";

    TarnFunction *button = TarnFunction::find("mute");
    EXPECT_EQ(TarnFunction::find("mute"), button);
    EXPECT_NE(TarnFunction::find("KNOBDECK-0A1B2.anButton1"), button);
    // Both names lead to the same function of the device.
    EXPECT_EQ(TarnFunction::find("KNOBDECK-0A1B2.anButton1")->functionId(), "anButton1");
    EXPECT_EQ(button->functionId(), "anButton1");
}

TEST_F(FunctionCache, GettersShareOneDescriptionWithinTheLifetime) {
    TarnModule *module = TarnModule::find(kKnob);
    TarnFunction *button = TarnFunction::find("mute");
    EXPECT_EQ(module->firmwareRelease(), "51000");
    EXPECT_EQ(module->luminosity(), 50);
    EXPECT_EQ(button->logicalName(), "mute");
    EXPECT_EQ(button->advertisedValue(), "1000");
    // Four getters on two objects cost a single request, because the first one loads the
    // description that the other three read.
    EXPECT_EQ(devices.requestsOf(false), std::vector<std::string>{kKnobApi});
    EXPECT_EQ(devices.sent().front().serial, "HUB-4F2A1") << "sent through the hub";

    // Once stale the device is asked for the compact form, relative to its firmware.
    button->invalidateCache();
    EXPECT_EQ(button->advertisedValue(), "1000");
    EXPECT_EQ(module->luminosity(), 50) << "the module shares the new description";
    EXPECT_EQ(devices.requestsOf(false), (std::vector<std::string>{kKnobApi, kKnobCompact}));
}

TEST_F(FunctionCache, ADescriptionOutlivedIsAskedForAgain) {
    // Replaces the 60000 set by the fixture, under which nothing would expire while the test runs.
    TarnAPI::context().setCacheValidity(1);
    TarnFunction *button = TarnFunction::find("mute");
    EXPECT_EQ(button->advertisedValue(), "1000");
    // Read after the load has finished, so waiting until three ticks later outlasts the validity
    // of 1 whatever the load itself took.
    uint64_t loaded = TarnAPI::tickCount();
    while (TarnAPI::tickCount() < loaded + 3) tarnSleepMs(1);
    devices.documents[kKnob] = objtest::knobDocument("52000");
    EXPECT_EQ(TarnModule::find(kKnob)->firmwareRelease(), "52000");
    // The second request still says fw=51000, since that is the firmware known when the request is
    // built; 52000 only arrives with its reply.
    EXPECT_EQ(devices.requestsOf(false), (std::vector<std::string>{kKnobApi, kKnobCompact}));
}

TEST_F(FunctionCache, ConstantAttributesStayCachedAfterTheFirstLoad) {
    TarnModule *module = TarnModule::find(kKnob);
    EXPECT_EQ(module->productName(), "Tarn-KnobDeck");
    module->invalidateCache();
    // Drops the request of the first load, so that an empty log below means the constant getters
    // were answered without the device, although the cache was invalidated.
    devices.clearLog();
    EXPECT_EQ(module->productName(), "Tarn-KnobDeck");
    EXPECT_EQ(module->serialNumber(), kKnob);
    EXPECT_EQ(module->productId(), 57);
    // The revision letter is the character 64 + productRelease: the document says 3, and 67 is
    // 'C'.
    EXPECT_EQ(module->productNameAndRevision(), "Tarn-KnobDeck rev. C");
    EXPECT_TRUE(devices.sent().empty());
    // A changing attribute is reread.
    EXPECT_EQ(module->userVar(), 7);
    EXPECT_EQ(devices.sent().size(), 1u);
}

TEST_F(FunctionCache, AWriteMakesTheNextGetterReload) {
    TarnFunction *button = TarnFunction::find("mute");
    EXPECT_EQ(button->advertisedValue(), "1000");
    ASSERT_EQ(button->setAdvertisedValue("2000"), 0);
    devices.documents[kKnob] = objtest::knobDocument();
    // The in-memory device logs a write without applying it, so the value read back is still 1000.
    // The second synchronous request is what proves the reload.
    EXPECT_EQ(button->advertisedValue(), "1000");
    EXPECT_EQ(devices.requestsOf(false), (std::vector<std::string>{kKnobApi, kKnobCompact}));
}

TEST_F(FunctionCache, ArrivalRereadsTheFullDescription) {
    TarnFunction *button = TarnFunction::find("mute");
    EXPECT_EQ(button->advertisedValue(), "1000");
    tarnCallDeviceArrival(knob);
    // A validity of 60000 would accept the description loaded just before. Only the arrival makes
    // this call send a request, and it is the full form without fw.
    EXPECT_EQ(button->loadAttributes(60000), 0);
    EXPECT_EQ(devices.requestsOf(false), (std::vector<std::string>{kKnobApi, kKnobApi}));
}

TEST_F(FunctionCache, WritesSendTheExactRequest) {
    const std::string api = "GET /bySerial/KNOBDECK-0A1B2/api/";
    TarnFunction *button = TarnFunction::find("mute");
    TarnModule *module = TarnModule::find(kKnob);
    // Each entry lists only what follows the common prefix. The two reboots differ in sign alone:
    // a countdown of 10 is sent as 10, and as -10 when rebooting for an update.
    struct Case {
        const char *what;
        std::function<int32_t()> write;
        std::string sent;
    } cases[] = {
        {"plain value", [&] { return button->setAdvertisedValue("12"); },
         "anButton1/advertisedValue?advertisedValue=12&. \r\n\r\n"},
        {"encoded value", [&] { return button->setAdvertisedValue("a b&c~\xC3\xA9"); },
         "anButton1/advertisedValue?advertisedValue=a%20b%26c~%E9&. \r\n\r\n"},
        {"silence", [&] { return button->silenceNotifications(); },
         "anButton1/advertisedValue?advertisedValue=SILENT&. \r\n\r\n"},
        {"resume", [&] { return button->resumeNotifications(); },
         "anButton1/advertisedValue?advertisedValue=&. \r\n\r\n"},
        {"save settings", [&] { return module->saveSettings(); },
         "module/persistentSettings?persistentSettings=1&. \r\n\r\n"},
        {"revert settings", [&] { return module->revertSettings(); },
         "module/persistentSettings?persistentSettings=0&. \r\n\r\n"},
        {"settings changed", [&] { return module->markSettingsChanged(); },
         "module/persistentSettings?persistentSettings=2&. \r\n\r\n"},
        {"reboot", [&] { return module->reboot(10); },
         "module/rebootCountdown?rebootCountdown=10&. \r\n\r\n"},
        {"reboot for update", [&] { return module->rebootForUpdate(10); },
         "module/rebootCountdown?rebootCountdown=-10&. \r\n\r\n"},
    };
    for (const Case &c : cases) {
        devices.clearLog();
        EXPECT_EQ(c.write(), 0) << c.what;
        auto sent = devices.sent();
        // An assertion, not an expectation, as sent[0] below must not be read from an empty log.
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_TRUE(sent[0].async) << c.what;
        EXPECT_EQ(sent[0].serial, "HUB-4F2A1") << c.what;
        EXPECT_EQ(sent[0].request, api + c.sent) << c.what;
    }
}

// Two-byte UTF-8 for a character up to 0xFF shrinks to one byte: C3 A9 gives 3 * 64 + 0x29 = 0xE9,
// sent as %E9. C3 followed by 41 is no such pair, so C3 is escaped alone and 'A' stays as it is.
TEST(FunctionText, UrlEncodingOfValues) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a b&c", "a%20b%26c"},
        {"~!#$'()*,-./09:;?@AZ[]_az", "~!#$'()*,-./09:;?@AZ[]_az"},
        {"\"%&+<=>\\^`", "%22%25%26%2B%3C%3D%3E%5C%5E%60"},
        {"{|}\x7F\t", "%7B%7C%7D%7F%09"},
        {"\xC3\xA9\xC2\xB0", "%E9%B0"},            // Latin-1 characters as one byte
        {"\xC3\x41\xE2\x82\xAC", "%C3A%E2%82%AC"}, // other UTF-8 goes byte by byte
        {std::string("ab\0cd", 5), "ab"},          // stops at a NUL
    };
    for (const Case &c : cases) EXPECT_EQ(TarnFunction::urlEncodeValue(c.in), c.out) << c.in;
}

TEST(FunctionText, FormatStringOfAnyLength) {
    EXPECT_EQ(formatString("%s rev. %c", "Tarn-KnobDeck", 2 + 64), "Tarn-KnobDeck rev. B");
    EXPECT_EQ(formatString("Zz%06xzZ", 0xA1u), "Zz0000a1zZ");
    EXPECT_EQ(formatString("%s", ""), "");
    // The lengths lie on both sides of 1024 and far beyond it; the brackets make each result two
    // characters longer, so a cut at the end would lose the '>'.
    for (size_t length : {1023u, 1024u, 1025u, 70000u}) {
        std::string long_text(length, 'x');
        EXPECT_EQ(formatString("<%s>", long_text.c_str()), "<" + long_text + ">") << length;
    }
}

} // namespace
