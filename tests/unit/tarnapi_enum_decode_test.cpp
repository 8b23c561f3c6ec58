/*
 * Tests the two decoders that turn a hub's api.json reply into directory entries, events and an
 * index map: the plain one, and the compact one, which takes the member names from a plain
 * reference document. A test builds a reply with apiJson, starts a scan that lists the devices
 * already known for the hub, decodes, and compares the directory dump and the event log. The
 * compact replies are made from plain ones by compactReply, so both decoders can be held to the
 * same result. The directory lives in the core and outlasts a scan, so tests that need an empty
 * one call restart.
 */
#include "core/tarnapi_enum.h"

#include "tarnapi_enum_compactor.h"
#include "tarnapi_enum_events.h"
#include "tarnapi_fixture.h"

#include <string>
#include <vector>

using tarntest::EventLog;
using tarntest::intern;

namespace {

// The decoders get the whole reply with its status line and header, so the test documents start
// with them.
const char *const kHeader = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

const std::string kHubDevice =
    "{\"serialNumber\":\"HUB1\",\"logicalName\":\"hub\",\"productName\":\"TarnHub-Ethernet\","
    "\"productId\":14,\"networkUrl\":\"/api\",\"beacon\":0,\"index\":0}";

// Name and beacon can be varied to provoke one change at a time. The index 3 differs from the
// device's position in the list, so a decoder that merely counted would fill the wrong slot of the
// index map.
std::string knobDevice(const std::string &name = "deck", int beacon = 1) {
    return "{\"serialNumber\":\"KNOB1\",\"logicalName\":\"" + name +
           "\",\"productName\":\"Tarn-KnobDeck\",\"productId\":81,"
           "\"networkUrl\":\"/bySerial/KNOB1/api\",\"beacon\":" +
           std::to_string(beacon) + ",\"index\":3}";
}

// Builds a complete reply for the given devices. The module's nested "list" is there to be
// skipped, and the function indexes 1, 0 and 9 do not follow their order. The default decoder
// value has nine characters, of which the directory keeps six: -12345678 is stored as -12345. A
// password that is not empty makes the scan report write protection.
std::string apiJson(const std::string &devices, const std::string &decoderValue = "-12345678",
                    const std::string &adminPassword = "") {
    return std::string(kHeader) +
           "{\"module\":{\"productName\":\"TarnHub-Ethernet\",\"serialNumber\":\"HUB1\","
           "\"firmwareRelease\":\"61020\",\"upTime\":55,\"list\":[1,{\"a\":[]}]},"
           "\"network\":{\"logicalName\":\"\",\"adminPassword\":\"" +
           adminPassword +
           "\",\"ipAddress\":\"127.0.0.1\"},"
           "\"hubPort1\":{\"logicalName\":\"KNOB1\",\"enabled\":1},"
           "\"services\":{\"whitePages\":[" +
           devices +
           "],\"yellowPages\":{"
           "\"HubPort\":[{\"baseType\":0,\"hardwareId\":\"HUB1.hubPort1\",\"logicalName\":\"\","
           "\"advertisedValue\":\"2\",\"index\":1}],"
           "\"QuadratureDecoder\":[{\"baseType\":1,\"hardwareId\":\"KNOB1.quadratureDecoder1\","
           "\"logicalName\":\"volume\",\"advertisedValue\":\"" +
           decoderValue +
           "\",\"index\":0}],"
           "\"AnButton\":[{\"baseType\":0,\"hardwareId\":\"KNOB1.anButton8\",\"logicalName\":\"\","
           "\"advertisedValue\":\"1000\",\"index\":9}]}}}";
}

const std::vector<std::string> kSerials = {"HUB1", "KNOB1"};

} // namespace

class ApiJsonDecode : public tarntest::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        EventLog::install();
        hub = tarntest::hubUrl("127.0.0.1", 4444);
        // Filling by bytes is right here because each entry of the map is a single byte.
        memset(indexMap, TARN_INDEX_NONE, sizeof indexMap);
    }

    // A scan as enumeration starts it: the devices the directory holds for the hub.
    tarnApiJsonScan scan() {
        // Returning the scan by value is fine, since the map it writes to belongs to the fixture
        // and not to the scan. Each reply needs a new scan, because the list of known devices must
        // match the directory at that moment.
        tarnApiJsonScan s;
        tarnApiJsonScanInit(&s, hub, indexMap);
        s.knownCount = tarnWpListByHub(hub, s.known);
        return s;
    }
    // The message is emptied first so that a text from an earlier call cannot be taken for this
    // one's. The length is passed along, so a shortened reply ends exactly where the test cut it.
    tarnErrorCode plain(tarnApiJsonScan &s, const std::string &reply) {
        errmsg[0] = 0;
        return tarnApiJsonDecodePlain(&s, reply.data(), (int)reply.size(), errmsg);
    }
    // The reference supplies the names and the order of the members, the reply supplies the
    // values.
    tarnErrorCode compact(tarnApiJsonScan &s, const std::string &reference,
                          const std::string &reply) {
        errmsg[0] = 0;
        return tarnApiJsonDecodeCompact(&s, reference.data(), (int)reference.size(), reply.data(),
                                        (int)reply.size(), errmsg);
    }
    // Cuts the message at the source position, not at the first bracket, so that "(missing data)"
    // stays in the text.
    std::string message() const {
        std::string m = errmsg;
        return m.substr(0, m.find(" (tarnapi:"));
    }
    // Restarts the core: a directory as empty as a new process has.
    void restart() {
        // The context pointer, the hub reference and the device indexes in the map all belong to
        // the core that is stopped here, so each is set up again. The event callbacks have to be
        // installed again as well.
        tarnapiStopAPI();
        ASSERT_EQ(tarnapiStartAPI(nullptr), TARN_SUCCESS);
        ctx = tarnContextGet();
        EventLog::install();
        hub = tarntest::hubUrl("127.0.0.1", 4444);
        memset(indexMap, TARN_INDEX_NONE, sizeof indexMap);
    }

    tarnUrlRef hub = TARN_INVALID_REF;
    uint8_t indexMap[TARN_INDEX_MAP_SIZE];
    char errmsg[TARN_ERRMSG_SIZE] = "";
};

TEST_F(ApiJsonDecode, PlainReplyFillsTheDirectory) {
    tarnApiJsonScan s = scan();
    ASSERT_EQ(plain(s, apiJson(kHubDevice + "," + knobDevice())), TARN_SUCCESS) << errmsg;

    // The module function of each device carries the device's logical name and has no value, which
    // is why the events below have no value line for it.
    EXPECT_EQ(tarntest::dumpDirectory(kSerials),
              (std::vector<std::string>{
                  "HUB1 name=hub product=TarnHub-Ethernet id=14 url=127.0.0.1:4444 beacon=0",
                  "KNOB1 name=deck product=Tarn-KnobDeck id=81 url=127.0.0.1:4444/KNOB1 beacon=1",
                  "HUB1.module Function name=hub value=",
                  "KNOB1.module Function name=deck value=",
                  "HUB1.hubPort1 Function name= value=2",
                  "KNOB1.quadratureDecoder1 Sensor name=volume value=-12345",
                  "KNOB1.anButton8 Function name= value=1000",
              }));
    // Both arrivals come before the first value, so a callback knows the device by the time its
    // functions report.
    EXPECT_EQ(EventLog::take(), (std::vector<std::string>{
                                    "arrival HUB1",
                                    "arrival KNOB1",
                                    "value HUB1.hubPort1 2",
                                    "value KNOB1.quadratureDecoder1 -12345",
                                    "value KNOB1.anButton8 1000",
                                }));
    EXPECT_STREQ(s.firmwareRelease, "61020");
    EXPECT_EQ(s.writeProtected, 0);
    EXPECT_EQ(s.hubSerial, intern("HUB1"));
    EXPECT_EQ(s.orderBroken, 0);
    // The map leads from the hub's own device index to the index in the local directory: slot 0 to
    // HUB1 and slot 3 to KNOB1.
    EXPECT_EQ(indexMap[0], tarnWpDeviceIndex(intern("HUB1")));
    EXPECT_EQ(indexMap[3], tarnWpDeviceIndex(intern("KNOB1")));
    tarnFunctionDescriptor button = -1;
    // The null value makes this a lookup: the call gives back the function stored under index 9 of
    // KNOB1, which proves that the reply's index was kept.
    tarnYpSetValueByIndex(tarnWpDeviceIndex(intern("KNOB1")), 9, nullptr, &button);
    EXPECT_EQ(EventLog::functionName(button), "KNOB1.anButton8");
}

// The plain result is copied out before the restart, which empties the directory and the map. The
// compact reply is then decoded into an equally empty core, so that an entry left by the plain
// pass cannot hide a missing one.
TEST_F(ApiJsonDecode, CompactReplyGivesTheSameDirectoryAsThePlainOne) {
    const std::string reference = apiJson(kHubDevice + "," + knobDevice(), "-12345678", "secret");
    tarnApiJsonScan s = scan();
    ASSERT_EQ(plain(s, reference), TARN_SUCCESS) << errmsg;
    std::vector<std::string> directory = tarntest::dumpDirectory(kSerials);
    std::vector<std::string> events = EventLog::take();
    std::vector<uint8_t> map(indexMap, indexMap + TARN_INDEX_MAP_SIZE);

    restart();
    tarnApiJsonScan c = scan();
    ASSERT_EQ(compact(c, reference, tarntest::compactReply(reference)), TARN_SUCCESS) << errmsg;
    EXPECT_EQ(tarntest::dumpDirectory(kSerials), directory);
    EXPECT_EQ(EventLog::take(), events);
    EXPECT_EQ(std::vector<uint8_t>(indexMap, indexMap + TARN_INDEX_MAP_SIZE), map);
    EXPECT_STREQ(c.firmwareRelease, "61020");
    // The reference was built with a password, so write protection must be seen in the compact
    // form too.
    EXPECT_EQ(c.writeProtected, 1);
    EXPECT_EQ(c.hubSerial, intern("HUB1"));
}

// The steps build on each other: each reply keeps the changes of the ones before, so a single
// difference remains and a single event is expected. The beacon step still says "deck2", for
// example, as going back to "deck" would add a change event.
TEST_F(ApiJsonDecode, LaterRepliesReportOnlyWhatChanged) {
    tarnApiJsonScan first = scan();
    ASSERT_EQ(plain(first, apiJson(kHubDevice + "," + knobDevice())), TARN_SUCCESS);
    EventLog::clear();

    struct Step {
        const char *what;
        std::string reply;
        std::vector<std::string> events;
    } steps[] = {
        {"same document", apiJson(kHubDevice + "," + knobDevice()), {}},
        {"new logical name", apiJson(kHubDevice + "," + knobDevice("deck2")), {"change KNOB1"}},
        {"beacon off", apiJson(kHubDevice + "," + knobDevice("deck2", 0)), {"beacon KNOB1 0"}},
        {"new value",
         apiJson(kHubDevice + "," + knobDevice("deck2", 0), "7"),
         {"value KNOB1.quadratureDecoder1 7"}},
    };
    for (const Step &step : steps) {
        tarnApiJsonScan s = scan();
        // The reference is the first document throughout. Its old values must not reach the
        // directory, as the check of "deck2" after the loop shows.
        const std::string reference = apiJson(kHubDevice + "," + knobDevice());
        ASSERT_EQ(compact(s, reference, tarntest::compactReply(step.reply)), TARN_SUCCESS)
            << step.what << ": " << errmsg;
        EXPECT_EQ(EventLog::take(), step.events) << step.what;
        // Both devices were known when the scan began, and both must be marked as met even if
        // nothing about them changed.
        EXPECT_EQ(s.met[0] + s.met[1], 2) << step.what;
    }
    tarnWpFields f;
    ASSERT_EQ(tarnWpGet(intern("KNOB1"), &f), 0);
    EXPECT_EQ(tarntest::textOf(f.logicalName), "deck2");
    EXPECT_EQ(tarntest::textOf(f.productName), "Tarn-KnobDeck");
}

// The compact form has no names, so a value is known by its position. An unknown member after the
// last one shifts nothing and keeps orderBroken at 0. One in between moves all later values by one
// place, and a reversed order moves nearly all, so both set the flag. The plain decoder goes by
// name and must fill the same entry in each case.
TEST_F(ApiJsonDecode, MembersOutOfTheirOrderAreReadButRuleOutTheCompactForm) {
    struct {
        const char *what;
        std::string device;
        int orderBroken;
    } cases[] = {
        {"canonical", knobDevice(), 0},
        {"an unknown member after the last one",
         knobDevice().substr(0, knobDevice().size() - 1) + ",\"extra\":[1]}", 0},
        {"an unknown member in between",
         "{\"serialNumber\":\"KNOB1\",\"extra\":{\"x\":1},\"logicalName\":\"deck\","
         "\"productName\":\"Tarn-KnobDeck\",\"productId\":81,\"networkUrl\":"
         "\"/bySerial/KNOB1/api\",\"beacon\":1,\"index\":3}",
         1},
        {"reversed",
         "{\"index\":3,\"beacon\":1,\"networkUrl\":\"/bySerial/KNOB1/api\",\"productId\":81,"
         "\"productName\":\"Tarn-KnobDeck\",\"logicalName\":\"deck\",\"serialNumber\":\"KNOB1\"}",
         1},
    };
    for (const auto &c : cases) {
        // Without an empty directory, the entry of the case before would satisfy the checks below.
        restart();
        tarnApiJsonScan s = scan();
        ASSERT_EQ(plain(s, apiJson(kHubDevice + "," + c.device)), TARN_SUCCESS) << c.what;
        EXPECT_EQ(s.orderBroken, c.orderBroken) << c.what;
        EXPECT_EQ(tarntest::dumpDirectory({"KNOB1"})[0],
                  "KNOB1 name=deck product=Tarn-KnobDeck id=81 url=127.0.0.1:4444/KNOB1 beacon=1")
            << c.what;
        EXPECT_EQ(indexMap[3], tarnWpDeviceIndex(intern("KNOB1"))) << c.what;
    }
}

// A change of connection is reported as a removal followed by an arrival, not as a change. Just
// these first two events are compared, because values of functions may follow.
TEST_F(ApiJsonDecode, ADeviceKnownOverUsbMovesBehindTheHub) {
    tarnStrRef knob = intern("KNOB1");
    ASSERT_GE(tarnWpRegister(knob, -1, -1, 0, tarntest::usbUrl(knob), -1), 0);
    EventLog::clear();
    tarnApiJsonScan s = scan();
    ASSERT_EQ(plain(s, apiJson(knobDevice())), TARN_SUCCESS) << errmsg;
    std::vector<std::string> events = EventLog::take();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "removal KNOB1");
    EXPECT_EQ(events[1], "arrival KNOB1");
    // The reference from before the move is still valid and now leads to the place behind the hub.
    EXPECT_EQ(tarntest::urlText(tarnWpDeviceUrl(knob)), "127.0.0.1:4444/KNOB1");
}

// Input that ends before the document is complete gets "(missing data)", while a wrong token or
// status gets the bare message. The fraction is refused because numbers in these documents have to
// be integers.
TEST_F(ApiJsonDecode, BrokenPlainRepliesAreRefused) {
    const std::string good = apiJson(kHubDevice);
    struct {
        const char *what;
        std::string reply;
        const char *message;
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 10), "Invalid json data (missing data)"},
        {"header only", kHeader, "Invalid json data (missing data)"},
        {"not found", "HTTP/1.1 404 Not Found\r\n\r\n{}", "Invalid json data"},
        {"array at top level", std::string(kHeader) + "[1,2]", "Invalid json data"},
        {"string at top level", std::string(kHeader) + "\"x\"", "Invalid json data"},
        {"white pages not an array", std::string(kHeader) + "{\"services\":{\"whitePages\":{}}}",
         "Invalid json data"},
        {"trailing bytes", good + "}", "Invalid json data"},
        {"a fraction", std::string(kHeader) + "{\"module\":{\"x\":1.5}}", "Invalid json data"},
    };
    for (const auto &c : cases) {
        tarnApiJsonScan s = scan();
        EXPECT_EQ(plain(s, c.reply), TARN_IO_ERROR) << c.what;
        EXPECT_EQ(message(), c.message) << c.what;
    }
}

TEST_F(ApiJsonDecode, CompactRepliesThatDoNotMatchTheReferenceAreRefused) {
    const std::string reference = apiJson(kHubDevice + "," + knobDevice());
    const std::string good = tarntest::compactReply(reference);
    // This is the position of the bracket that opens the white pages, so whitePages + 1 is where a
    // first device can be inserted. In the same way yellowPages is the position of the opening
    // brace, and yellowPages + 1 is just behind it.
    size_t whitePages = good.find("[[\"HUB1\"");
    size_t yellowPages = good.find("{\"HubPort\"");
    // Without these checks a text that was not found would let the additions below wrap around to
    // 0 and build replies that test something else.
    ASSERT_NE(whitePages, std::string::npos);
    ASSERT_NE(yellowPages, std::string::npos);
    // Each reply is the good one with a single fault put in, so the message can be tied to that
    // fault. The plain document fails at its first brace, because the compact form begins with an
    // array. Wrong elements inside the white or yellow pages get messages of their own.
    struct {
        const char *what;
        std::string reply;
        const char *message;
    } cases[] = {
        {"the plain document", reference, "Invalid jzon data"},
        {"cut short", good.substr(0, good.size() - 3), "Invalid jzon data (missing data)"},
        {"one value too many at top level", good.substr(0, good.size() - 1) + ",0]",
         "Invalid jzon data"},
        {"trailing bytes", good + "]", "Invalid jzon data"},
        {"a device that is not an array",
         good.substr(0, whitePages + 1) + "{\"a\":1}," + good.substr(whitePages + 1),
         "Unknown token in white pages"},
        {"a function that is not an array",
         good.substr(0, yellowPages) + "{\"HubPort\":[7]," + good.substr(yellowPages + 1),
         "Unknown token in yellow pages"},
        {"yellow pages as an array",
         good.substr(0, yellowPages) + "[" + good.substr(yellowPages + 1),
         "Unknown token in yellow pages"},
        {"an error status", "HTTP/1.1 500 Oops\r\n\r\n[]", "Invalid jzon data"},
    };
    // Reference and reply go in together, and since the reference is well formed, each refusal is
    // due to the reply.
    for (const auto &c : cases) {
        tarnApiJsonScan s = scan();
        EXPECT_EQ(compact(s, reference, c.reply), TARN_IO_ERROR) << c.what;
        EXPECT_EQ(message(), c.message) << c.what;
    }
}
