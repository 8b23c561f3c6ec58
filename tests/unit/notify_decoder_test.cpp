/*
 * Drives the hub notification decoder with hand-written lines and checks what it changes. Bytes go
 * into the FIFO of the fixture's state, tarnNotifyDecode() runs until it returns 0, and the
 * resulting events are collected as text by EventLog. Short lines address a device by its hub
 * number and a function by its index, while long lines name both by text, so the fixture fills the
 * index map and registers the functions first. The tests also read the records, flags and stream
 * position that the decoder leaves behind, and a final test cuts a mixed stream at each possible
 * place.
 */
#include "core/tarnapi_notify.h"

#include "tarnapi_enum_events.h"
#include "tarnapi_fixture.h"

#include <string>
#include <vector>

using tarntest::EventLog;
using tarntest::intern;
using tarntest::LogCapture;

namespace {

// Packs a 6-byte value into the characters of a "u" line: the raw flag and 6 bits, then 7
// bits per character.
std::string packed(bool raw, const std::vector<uint8_t> &value) {
    // The first byte of the value ends up in the highest of the 48 bits, which then split into 6 +
    // 6 * 7.
    uint64_t v = 0;
    for (uint8_t b : value) v = v << 8 | b;
    // The offset of 32 keeps the characters in 32..159, so a packed value can't contain a line
    // feed or an escape character. For le32(7, -3) the first byte is 0x07, whose top 6 bits are 1,
    // and the line gets 33, a "!".
    std::string out(1, (char)(32 + (raw ? 0x40 : 0) + (int)(v >> 42)));
    for (int i = 5; i >= 0; i--) out += (char)(32 + (int)((v >> (7 * i)) & 0x7F));
    return out;
}

// Builds a typed value: the type byte, the number with its low byte first, and a zero to fill the
// sixth byte. With type 7 and -3 the bytes are 07 fd ff ff ff 00.
std::string le32(uint8_t type, int32_t v) {
    uint32_t u = (uint32_t)v;
    return packed(false,
                  {type, (uint8_t)u, (uint8_t)(u >> 8), (uint8_t)(u >> 16), (uint8_t)(u >> 24), 0});
}

} // namespace

// A hub with two devices: the hub itself (hub number 0) and a knob deck (hub number 1, and
// 130 to reach the numbers above 127), with a decoder at function index 0 and a button at 9.
class NotifyDecoder : public tarntest::CoreTest {
  protected:
    // The order matters: the devices must be added before tarnWpDeviceIndex() can give the indexes
    // for the map, and the state is initialized before its map is filled.
    void SetUp() override {
        CoreTest::SetUp();
        hub = tarntest::hubUrl("127.0.0.1", 4444);
        ASSERT_EQ(tarnHubNotifyInit(&state, TARN_NOTIFY_FIFO_SIZE), 0);
        hubSerial = addDevice("HUB1", hub, "hub");
        knob = addDevice("KNOB1", tarntest::childUrl(hub, "KNOB1"), "deck");
        knobIndex = tarnWpDeviceIndex(knob);
        state.indexMap[0] = (uint8_t)tarnWpDeviceIndex(hubSerial);
        state.indexMap[1] = (uint8_t)knobIndex;
        state.indexMap[130] = (uint8_t)knobIndex;
        tarnYpRegister(intern("QuadratureDecoder"), knob, intern("quadratureDecoder1"), -1, 1, 0,
                       "0\0\0\0\0\0");
        tarnYpRegister(intern("AnButton"), knob, intern("anButton8"), -1, 0, 9, "1000\0\0");
        // Any value but 0 would do here: the decoder asks for an enumeration by writing 0, which
        // could not be seen if the field started at 0.
        nextEnumeration = 12345;
        // The target holds pointers to the fixture's own state and counter, so what the decoder
        // writes through it can be read directly from these members.
        target = {&state, hub, hubSerial, &nextEnumeration};
        EventLog::install();
        LogCapture::clear();
    }
    void TearDown() override {
        tarnHubNotifyFree(&state);
        CoreTest::TearDown();
    }

    // A short push would make a test compare the wrong stream, so the count of accepted bytes must
    // equal the size. An empty string is accepted as 0 bytes.
    void push(const std::string &bytes) {
        ASSERT_EQ(tarnFifoPush(&state.fifo, bytes.data(), (int)bytes.size()), (int)bytes.size());
    }
    // Runs the decoder as the transports do: until it asks for more data.
    void decode() {
        // The limit of 1000 rounds ends the loop even if the decoder kept returning nonzero
        // without using up its input.
        for (int i = 0; i < 1000 && tarnNotifyDecode(&target); i++) {
        }
    }
    // Returns only the events since the last take(), so consecutive calls can be compared one by
    // one.
    std::vector<std::string> feed(const std::string &bytes) {
        push(bytes);
        decode();
        return EventLog::take();
    }

    tarnUrlRef hub = TARN_INVALID_REF;
    tarnStrRef hubSerial = TARN_INVALID_REF, knob = TARN_INVALID_REF;
    int knobIndex = -1;
    tarnHubNotify state;
    uint64_t nextEnumeration = 0;
    tarnNotifyTarget target;
};

// The second character is the device number counted from "A" and the third the function index
// counted from "0". "yB9" is therefore hub number 1, function 9. Adding 0x40 to the third
// character adds 128 to the device number: "C" is 2, which gives 130 and again reaches the knob.
TEST_F(NotifyDecoder, ShortNotificationsUpdateFunctionsByHubNumber) {
    struct {
        const char *what;
        std::string line;
        std::vector<std::string> events;
    } cases[] = {
        {"text value", "yB0-3\n", {"value KNOB1.quadratureDecoder1 -3"}},
        {"text value cut to 6", "yB9123456789\n", {"value KNOB1.anButton8 123456"}},
        {"same value again", "yB9123456789\n", {}},
        {"device number above 127",
         std::string("yC") + (char)('0' + 0x40) + "5\n",
         {"value KNOB1.quadratureDecoder1 5"}},
        {"unmapped device", "yZ0-3\n", {}},
        {"unknown function", "yB3-3\n", {}},
        {"packed raw",
         "uB0" + packed(true, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}) + "\n",
         {"value KNOB1.quadratureDecoder1 deadbeef0001"}},
        {"packed typed integer", "uB0" + le32(7, -3) + "\n", {"value KNOB1.quadratureDecoder1 -3"}},
        {"packed typed milli",
         "uB0" + le32(9, 1500) + "\n",
         {"value KNOB1.quadratureDecoder1 1.5"}},
        {"packed character out of range", "uB0\x7f\xff\n", {}},
        {"configuration change", "sB0\n", {"config KNOB1"}},
        {"nothing", "tB0abc\n", {}},
    };
    // The cases share one fixture and their order counts. "same value again" expects no event only
    // because the case before it already stored 123456, and the -3 of the packed integer is news
    // only because raw bytes replaced the first -3.
    for (const auto &c : cases) EXPECT_EQ(feed(c.line), c.events) << c.what;
}

// "?" is "0" + 15, the function index of the time base. Its digits give the bytes 64 00 00 00 19
// 12 01, and later reports of the same device are stamped with the times taken from them.
TEST_F(NotifyDecoder, TimedReportsCarryTheDeviceTimeBase) {
    // Function 15 is the time base: 100 s, byte 5 = 25 (100 ms), byte 6 = 0x12 (bit 4: the
    // duration 0x200 + byte 7 is in seconds).
    EXPECT_EQ(feed("xB?640000001912"
                   "01\n"),
              (std::vector<std::string>{}));
    // Both fields are in milliseconds: 100 * 1000 + 25 * 4 = 100100, and (0x200 + 1) * 1000 =
    // 513000.
    EXPECT_EQ(ctx->devices[knobIndex].timeReference, 100100);
    EXPECT_EQ(ctx->devices[knobIndex].timeReferenceStep, 513000);
    // The report starts with a kind byte that the decoder puts before the payload: 01 for a "z"
    // line, 02 for "v" and 00 for "x". An "x" line without digits still gives a report, made of
    // that byte alone.
    EXPECT_EQ(feed("zB00a0b\n"),
              (std::vector<std::string>{"report KNOB1.quadratureDecoder1 t=100.100 d=513.000 "
                                        "010a0b"}));
    EXPECT_EQ(feed("vB9ff\n"), (std::vector<std::string>{"report KNOB1.anButton8 t=100.100 "
                                                         "d=513.000 02ff"}));
    EXPECT_EQ(feed("xB0\n"), (std::vector<std::string>{"report KNOB1.quadratureDecoder1 "
                                                       "t=100.100 d=513.000 00"}));
}

// Four zeros open a long line, the next character is its type, and the fields follow, split by
// commas. In a function value, the last field, further commas belong to the text, so "1,2" arrives
// whole.
TEST_F(NotifyDecoder, LongNotificationsNameDevicesAndFunctions) {
    struct {
        const char *what;
        std::string line;
        std::vector<std::string> events;
    } cases[] = {
        {"new logical name",
         "0000"
         "0KNOB1,knob,0\n",
         {"change KNOB1"}},
        {"beacon on",
         "0000"
         "0KNOB1,knob,1\n",
         {"beacon KNOB1 1"}},
        {"the hub itself",
         "0000"
         "0HUB1,main,0\n",
         {"change HUB1"}},
        {"unknown device",
         "0000"
         "0NOPE,x,1\n",
         {}},
        {"function name",
         "0000"
         "4KNOB1,anButton8,mute\n",
         {"value KNOB1.anButton8 (null)"}},
        {"function value with commas",
         "0000"
         "5KNOB1,anButton8,1,2\n",
         {"value KNOB1.anButton8 1,2"}},
        {"function value cut to 15",
         "0000"
         "5KNOB1,anButton8,0123456789abcdefgh\n",
         {"value KNOB1.anButton8 0123456789abcde"}},
        {"new function",
         "0000"
         "8KNOB1,anButton2,,2,0\n",
         {"value KNOB1.anButton2 (null)"}},
        {"ignored type",
         "0000"
         "1KNOB1,x\n",
         {}},
        {"no serial",
         "0000"
         "4KNOB1\n",
         {}},
    };
    // The order matters here too: the beacon case sends the name set by the first case, so the
    // beacon is the only change left to report.
    for (const auto &c : cases) EXPECT_EQ(feed(c.line), c.events) << c.what;

    // Events alone don't show what was stored, so the records are read back after all cases. The
    // URLs must have survived the name changes: the knob keeps its child URL and the hub its own.
    tarnWpFields f;
    ASSERT_EQ(tarnWpGet(knob, &f), 0);
    EXPECT_EQ(tarntest::textOf(f.logicalName), "knob");
    EXPECT_EQ(f.beacon, 1);
    EXPECT_EQ(f.url, tarntest::childUrl(hub, "KNOB1"));
    ASSERT_EQ(tarnWpGet(hubSerial, &f), 0);
    EXPECT_EQ(f.url, hub);
    // The name set by the type 4 line must lead to the same function as its hardware name.
    EXPECT_EQ(tarnYpResolve("AnButton", "mute"), tarnYpResolve("AnButton", "KNOB1.anButton8"));
    tarnFunctionDescriptor added = -1;
    // Index 2 comes from the fourth field of the "new function" line. Looking it up by that index
    // shows that the function was registered under it.
    tarnYpSetValueByIndex(knobIndex, 2, nullptr, &added);
    EXPECT_EQ(EventLog::functionName(added), "KNOB1.anButton2");
}

// The last field tells an arrival (1) from a departure (0). An arrival gives no event by itself
// and only makes the next enumeration due, while a departure removes the device at once.
TEST_F(NotifyDecoder, ArrivalsAndDeparturesAskForTheNextEnumeration) {
    EXPECT_EQ(feed("0000"
                   "2HUB1,KNOB1,1\n"),
              (std::vector<std::string>{}));
    EXPECT_EQ(nextEnumeration, 0u);
    EXPECT_GE(tarnWpDeviceIndex(knob), 0);
    // Set again to a nonzero value, so that the 0 below must come from the departure and not from
    // the arrival.
    nextEnumeration = 5;
    EXPECT_EQ(feed("0000"
                   "2HUB1,KNOB1,0\n"),
              (std::vector<std::string>{"removal KNOB1"}));
    EXPECT_EQ(nextEnumeration, 0u);
    EXPECT_LT(tarnWpDeviceIndex(knob), 0);
}

TEST_F(NotifyDecoder, AnnouncedLogLinesArePendingOnlyWhileWatched) {
    for (const std::string line : {"wB0\n", "0000"
                                            "7KNOB1,\n"}) {
        // The flags are set by hand before each feed, so a pending mark from the round before
        // can't pass for a new one.
        ctx->devices[knobIndex].flags = 0;
        feed(line);
        EXPECT_EQ(ctx->devices[knobIndex].flags, 0u) << line;
        ctx->devices[knobIndex].flags = TARN_DEVLOG_WATCHING;
        feed(line);
        EXPECT_EQ(ctx->devices[knobIndex].flags,
                  (uint32_t)(TARN_DEVLOG_WATCHING | TARN_DEVLOG_PENDING))
            << line;
    }
}

// The position is what a reconnect sends to the hub, so it must follow the hub's own count. A
// position line sets it, other lines add their length with the line feed, and a keep-alive adds
// nothing: 1000 + 5 for "yB01" gives 1005. The short and long lines give 5 + 18 = 23. Lines
// dropped for their length still count, but an escaped line does not.
TEST_F(NotifyDecoder, ThePositionCountsTheLinesTheHubCounts) {
    struct {
        const char *what;
        std::string bytes;
        uint32_t position;
        int keepAlive;
    } cases[] = {
        {"marker and keep-alives", "TN01\n\n\n\n\n", 5, 0},
        {"position line", "LN01@1000\n", 1000, 0},
        {"position line before a keep-alive", "LN01@1000\n\nyB01\n", 1005, 1},
        {"short and long lines",
         "yB01\n0000"
         "0KNOB1,deck,0\n",
         23, 0},
        {"escaped line", "yB0\x1b[31m\n", 0, 0},
        {"short line over 128 bytes", "yB0" + std::string(130, '1') + "\n", 134, 0},
        {"long line over 68 characters",
         "0000"
         "0KNOB1," +
             std::string(70, 'n') + "\n",
         82, 0},
        {"a line too short to have a type", "abc\n\n\n\n\n", 4, 0},
    };
    for (const auto &c : cases) {
        state.position = 0;
        state.keepAliveSeen = 0;
        // A case may leave up to 3 bytes waiting, which would otherwise become the start of the
        // next line.
        tarnFifoClear(&state.fifo);
        feed(c.bytes);
        EXPECT_EQ(state.position, c.position) << c.what;
        EXPECT_EQ(state.keepAliveSeen, c.keepAlive) << c.what;
        EXPECT_LE(tarnFifoLength(&state.fifo), 3) << c.what;
    }
    // The logged length is the whole line: 3 characters of header, 130 digits and the line feed.
    EXPECT_EQ(LogCapture::count("Drop invalid short notification (too long :134)"), 1);
}

// Without a line feed a full FIFO could never take the rest of its line, so the decoder empties
// it. It returns 1, as it does after using up input.
TEST_F(NotifyDecoder, ABufferFullOfGarbageIsCleared) {
    push(std::string(TARN_NOTIFY_FIFO_SIZE, 'q'));
    EXPECT_EQ(tarnNotifyDecode(&target), 1);
    EXPECT_EQ(tarnFifoLength(&state.fifo), 0);
    EXPECT_EQ(LogCapture::count("Too many invalid notifications, clearing buffer"), 1);
    // Less than a full buffer without a line feed waits for the rest of its line.
    push(std::string(100, 'q'));
    EXPECT_EQ(tarnNotifyDecode(&target), 0);
    EXPECT_EQ(tarnFifoLength(&state.fifo), 100);
}

TEST_F(NotifyDecoder, ALineSplitAcrossTwoPushesDecodesAsOne) {
    // Mixes the marker, a position line, keep-alives, short and long lines and a packed float
    // (0x41ac0000 is 21.5). The long line changes both the name and the beacon, which makes six
    // events out of five lines.
    const std::string stream = "TN01\nLN01@40\n\nyB0-3\n0000"
                               "0KNOB1,knob,1\n\nuB0" +
                               le32(8, 0x41ac0000) + "\nyB9500\nsB0\n";
    push(stream);
    decode();
    const std::vector<std::string> whole = EventLog::take();
    const uint32_t position = state.position;
    ASSERT_EQ(whole.size(), 6u);

    // Both ends are included: at 0 and at the full size one of the two pushes is empty.
    for (size_t split = 0; split <= stream.size(); split++) {
        SCOPED_TRACE(split);
        // Restarts the fixture by hand, because values already stored by the round before would
        // give no events. The calls stay paired: the framework's own TearDown() closes the last
        // SetUp().
        TearDown();
        SetUp();
        std::vector<std::string> events = feed(stream.substr(0, split));
        std::vector<std::string> rest = feed(stream.substr(split));
        events.insert(events.end(), rest.begin(), rest.end());
        EXPECT_EQ(events, whole);
        EXPECT_EQ(state.position, position);
        EXPECT_EQ(tarnFifoLength(&state.fifo), 0);
    }
}
