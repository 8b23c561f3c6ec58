/*
 * Checks the LED cluster function from both ends: the requests its calls produce, and the values
 * it makes of the replies. Commands, attribute writes and uploads are read back through the
 * fixture, which also holds the canned replies for table reads. Failures are checked with
 * exceptions disabled, where they show as error codes, empty results or invalid values. A last
 * group covers the HSL to RGB conversion and the attributes of a loaded and an absent cluster.
 */
#include "functions/tarncolorledcluster.h"

#include "tests/unit/functions_test_panel.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using functionstest::FunctionsTest;
using LedCluster = FunctionsTest;

// Looks the cluster up on each call. Tests rely on getting the same object back: one call may make
// a read fail and the next ask for its error message.
TarnColorLedCluster *leds() {
    return TarnColorLedCluster::find("KNOBDECK-0A1B2.colorLedCluster");
}

TEST_F(LedCluster, EachCommandWritesItsText) {
    // Colours are written in lower-case hex without leading zeros, so 0x0000FF becomes ff and
    // 0x004000 becomes 4000; the other numbers are decimal. Mirror, jump and unlink share the code
    // AC and differ in their arguments, an unlink being a jump to -1. The two save calls for LEDs
    // give the same WL.
    struct Case {
        std::function<void(TarnColorLedCluster *)> call;
        std::string text;
    } cases[] = {
        {[](TarnColorLedCluster *c) { c->setRgbColor(1, 1, 0x400000); }, "SR1,1,400000"},
        {[](TarnColorLedCluster *c) { c->setRgbColor(1, 1, 0x0000FF); }, "SR1,1,ff"},
        {[](TarnColorLedCluster *c) { c->setPowerOnColor(1, 1, 0x400000); }, "SC1,1,400000"},
        // Power-on colours are stored as RGB: grey at half lightness.
        {[](TarnColorLedCluster *c) { c->setPowerOnColorHsl(0, 2, 0x000080); }, "SC0,2,808080"},
        {[](TarnColorLedCluster *c) { c->setHslColor(2, 3, 0xAAFF7F); }, "SH2,3,aaff7f"},
        {[](TarnColorLedCluster *c) { c->moveToRgb(0, 8, 0x123456, 250); }, "MR0,8,123456,250"},
        {[](TarnColorLedCluster *c) { c->moveToHsl(0, 8, 0x55FF40, 1000); }, "MH0,8,55ff40,1000"},
        {[](TarnColorLedCluster *c) { c->addRgbStep(0, 0x004000, 15000); }, "AR0,4000,15000"},
        {[](TarnColorLedCluster *c) { c->addHslStep(3, 0x00FF20, 0); }, "AH3,ff20,0"},
        {[](TarnColorLedCluster *c) { c->addMirror(2); }, "AC2,0,0"},
        {[](TarnColorLedCluster *c) { c->addJump(0, 1); }, "AC0,100,1,1000"},
        {[](TarnColorLedCluster *c) { c->addUnlink(1); }, "AC1,100,-1,1000"},
        {[](TarnColorLedCluster *c) { c->linkToSequence(1, 1, 0, 0); }, "LS1,1,0,0"},
        {[](TarnColorLedCluster *c) { c->linkToSequenceAtPowerOn(0, 2, 1, 50); }, "LO0,2,1,50"},
        {[](TarnColorLedCluster *c) { c->linkToPeriodicSequence(0, 4, 2, 3); }, "LP0,4,2,3"},
        {[](TarnColorLedCluster *c) { c->unlinkFromSequence(0, 8); }, "US0,8"},
        {[](TarnColorLedCluster *c) { c->startSequence(1); }, "SS1"},
        {[](TarnColorLedCluster *c) { c->stopSequence(1); }, "XS1"},
        {[](TarnColorLedCluster *c) { c->resetSequence(0); }, "ZS0"},
        {[](TarnColorLedCluster *c) { c->setSequenceAutostart(2, true); }, "AS2,1"},
        {[](TarnColorLedCluster *c) { c->setSequenceAutostart(2, false); }, "AS2,0"},
        {[](TarnColorLedCluster *c) { c->setSequenceSpeed(1, -250); }, "CS1,-250"},
        {[](TarnColorLedCluster *c) { c->saveLedsAtPowerOn(); }, "WL"},
        {[](TarnColorLedCluster *c) { c->saveLedsState(); }, "WL"},
        {[](TarnColorLedCluster *c) { c->saveSequence(3); }, "WS3"},
    };
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        c.call(leds());
        expected.push_back(c.text);
    }
    // All commands are compared as one list, so a call that sent something extra, or sent it out
    // of order, fails here too.
    EXPECT_EQ(ledCommands(), expected);
}

TEST_F(LedCluster, CommandsGoOutAsAttributeWrites) {
    ASSERT_EQ(leds()->addJump(0, 1), 0);
    // Pins one request in full: the command text is the value of the command attribute, its commas
    // go out unescaped, and the request line ends in "&. " without an HTTP version.
    EXPECT_EQ(devices.requestsOf(true),
              std::vector<std::string>{"GET /bySerial/KNOBDECK-0A1B2/api/colorLedCluster/"
                                       "command?command=AC0,100,1,1000&. \r\n\r\n"});
    ASSERT_EQ(leds()->setActiveLedCount(2), 0);
    ASSERT_EQ(leds()->setLedType(-1), 0);
    EXPECT_EQ(written("colorLedCluster", "activeLedCount"), std::vector<std::string>{"2"});
    EXPECT_EQ(written("colorLedCluster", "ledType"), std::vector<std::string>{"-1"});
}

TEST_F(LedCluster, HslConversion) {
    // Hue, saturation and lightness take one byte each, hue highest. Red at lightness 127 doubles
    // to 254, hence 0xFE and not 0xFF. A full turn of hue is 255 steps, green being at 85 and blue
    // at 170, so a sixth is 42.5: yellow at 42 falls just short and its green stays at 0xFC.
    struct Case {
        int32_t hsl;
        int32_t rgb;
    } cases[] = {
        {0x000080, 0x808080}, // no saturation: grey
        {0x00FF00, 0x000000}, // no lightness
        {0x00FFFF, 0xFFFFFF}, // full lightness
        {0x00FF7F, 0xFE0000}, // red, at the lower half of the lightness
        {0x55FF7F, 0x00FE00}, // green
        {0xAAFF7F, 0x0000FE}, // blue
        {0x2AFF80, 0xFFFC01}, // yellow, where the upper-half formula applies
        {0x15FF40, 0x803F00}, // between red and yellow
    };
    for (const Case &c : cases)
        EXPECT_EQ(leds()->hslToRgb(c.hsl), c.rgb) << std::hex << "hsl " << c.hsl;
}

TEST_F(LedCluster, UploadsCarryThreeBytesPerColourToTheirPath) {
    TarnColorLedCluster *cluster = leds();
    EXPECT_EQ(cluster->uploadRgbColors(2, {0x112233, 0x445566}), 0);
    EXPECT_EQ(cluster->moveRgbColors(3, {0x0000FF}, 1000), 0);
    EXPECT_EQ(cluster->moveRgbColorsFromStart({0xFF0000}, 40), 0);
    EXPECT_EQ(cluster->uploadHslColors(1, {0x55FF7F}), 0);
    EXPECT_EQ(cluster->moveHslColors(4, {0x000080}, 500), 0);
    EXPECT_EQ(cluster->moveHslColorsFromStart({0x2AFF80, 0}, 20), 0);
    EXPECT_EQ(cluster->uploadRgbBytes(5, std::string("\x01\x02\x03", 3)), 0);
    EXPECT_EQ(cluster->uploadHslBytes(0, std::string("\x00\xFF\x7F", 3)), 0);
    // A path holds the colour model, the duration and the first LED, so moving to 0x0000FF from
    // LED 3 in 1000 gives rgb:1000:3 with the bytes 00 00 FF. Plain uploads have duration 0, and
    // the FromStart calls have position 0. HSL colours are sent as they are, not converted. Texts
    // that contain a zero byte need their explicit length, or the literal would end there.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"rgb:0:2", "\x11\x22\x33\x44\x55\x66"},
        {"rgb:1000:3", std::string("\x00\x00\xFF", 3)},
        {"rgb:40:0", std::string("\xFF\x00\x00", 3)},
        {"hsl:0:1", "\x55\xFF\x7F"},
        {"hsl:500:4", std::string("\x00\x00\x80", 3)},
        {"hsl:20:0", std::string("\x2A\xFF\x80\x00\x00\x00", 6)},
        {"rgb:0:5", "\x01\x02\x03"},
        {"hsl:0:0", std::string("\x00\xFF\x7F", 3)},
    };
    EXPECT_EQ(uploads(), expected);
}

TEST_F(LedCluster, AnUploadTheModuleRefusesFails) {
    devices.uploadReply = "HTTP/1.1 404 Not Found\r\n\r\n";
    // Without this the failure could surface as an exception instead of the returned code that the
    // next line compares.
    TarnAPI::disableExceptions();
    EXPECT_EQ(leds()->uploadRgbColors(0, {0x112233}), TARN_IO_ERROR);
}

TEST_F(LedCluster, ReadsAskForTheirTableAndTakeWhatTheReplyHolds) {
    // Files a reply under the exact request text, so a read that asks with another typ, pos or len
    // does not find it and fails its check.
    auto reply = [&](const std::string &path, const std::string &bytes) {
        devices.replies["GET /bySerial/KNOBDECK-0A1B2/" + path + " HTTP/1.1\r\n\r\n"] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes;
    };
    reply("rgb.bin?typ=4&pos=3&len=3", std::string("\x40\x00\x00", 3));
    reply("rgb.bin?typ=0&pos=0&len=6", std::string("\x00\x40\x00\x12\x34", 5));
    reply("rgb.bin?typ=1&pos=1&len=2", std::string("\x00\x03", 2));
    reply("rgb.bin?typ=2&pos=4&len=8", std::string("\x80\x00\x00\x01\x00\x00\x01\x00", 8));
    reply("rgb.bin?typ=6&pos=0&len=2", std::string("\x01\x02\xFF\xFF", 4));
    reply("rgb.bin?typ=5&pos=0&len=2", std::string("\x01\x00", 2));
    reply("rgb.bin?typ=3&pos=2&len=1", std::string("\x02", 1));

    TarnColorLedCluster *cluster = leds();
    // For colours pos and len count bytes, three to an entry: one colour from index 1 asks for
    // pos=3 and len=3.
    EXPECT_EQ(cluster->readPowerOnColors(1, 1), std::vector<int32_t>{0x400000});
    // The reply has five of the six bytes asked for. The first three make 0x004000 and the two
    // left over are dropped, while readRgbBytes, which sends the same request, returns all five.
    EXPECT_EQ(cluster->readRgbColors(0, 2), std::vector<int32_t>{0x004000})
        << "a colour cut short is not an entry";
    EXPECT_EQ(cluster->readRgbBytes(0, 2), std::string("\x00\x40\x00\x12\x34", 5));
    EXPECT_EQ(cluster->readLinkedSequences(1, 2), (std::vector<int32_t>{0, 3}));
    // Four bytes to an entry, high byte first, so index 1 starts at pos=4. The first signature has
    // its top bit set and comes out as a negative int32_t, which is why the expected value is
    // cast.
    EXPECT_EQ(cluster->readSequenceSignatures(1, 2),
              (std::vector<int32_t>{static_cast<int32_t>(0x80000001u), 0x100}));
    // Each pair of bytes is joined high byte first and stays unsigned: FF FF is 65535, not -1.
    EXPECT_EQ(cluster->readSequenceStateSpeed(0, 2), (std::vector<int32_t>{0x0102, 0xFFFF}));
    EXPECT_EQ(cluster->readSequenceAutostart(0, 2), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(cluster->readSequenceState(2, 1), std::vector<int32_t>{2});
}

TEST_F(LedCluster, AFailedReadGivesNoColours) {
    TarnAPI::disableExceptions();
    // The device answers 404 to every path it does not know.
    EXPECT_TRUE(leds()->readPowerOnColors(1, 1).empty());
    // An empty result alone could also be an empty reply; the error message on the object tells
    // the two apart.
    EXPECT_EQ(leds()->readRgbBytes(0, 3), "");
    EXPECT_EQ(leds()->getLastErrorMsg(), "http request failed");
}

TEST_F(LedCluster, AttributesAsLoadedAndBeforeAnyLoad) {
    TarnColorLedCluster *cluster = leds();
    EXPECT_EQ(cluster->activeLedCount(), 2);
    EXPECT_EQ(cluster->ledType(), 2);
    EXPECT_EQ(cluster->maxLedCount(), 8);
    EXPECT_EQ(cluster->blinkSeqMaxCount(), 4);
    EXPECT_EQ(cluster->blinkSeqMaxSize(), 32);
    EXPECT_EQ(cluster->command(), "");

    // Has to come before the absent cluster is read, so that each failing load ends in the invalid
    // value, -1 for numbers and "!INVALID!" for texts, and not in an exception.
    TarnAPI::disableExceptions();
    TarnColorLedCluster *absent = TarnColorLedCluster::find("ABSENT-1.colorLedCluster");
    EXPECT_EQ(absent->activeLedCount(), -1);
    EXPECT_EQ(absent->ledType(), -1);
    EXPECT_EQ(absent->maxLedCount(), -1);
    EXPECT_EQ(absent->blinkSeqMaxCount(), -1);
    EXPECT_EQ(absent->blinkSeqMaxSize(), -1);
    EXPECT_EQ(absent->command(), "!INVALID!");
    EXPECT_EQ(absent->logicalName(), "!INVALID!");
}

} // namespace
