/*
 * Tests reading a compact reply, in which objects are sent as arrays of bare values and a
 * reference document supplies the member names. parseUsingReference takes the reply and either
 * rebuilds the named document or falls back to an ordinary parse, whose error is then the one
 * reported. expandCompact does the rebuilding from an already parsed array and is also tested
 * directly, where a mismatch throws. The constants hold one device at an earlier time, at a later
 * time in full, and at that later time in compact form, so the rebuilt result can be compared with
 * the plain one. A reference has to be parsed or rebuilt itself before it is used.
 */
#include "core/tarnerror.h"
#include "objects/tarnapi_exception.h"
#include "objects/tarnjson_document.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The caller owns the document and must keep it alive while its bare pointer serves as a
// reference.
std::unique_ptr<TarnJSONObject> parsed(const std::string &text) {
    auto document = std::make_unique<TarnJSONObject>(text, 0, static_cast<int32_t>(text.size()));
    document->parseNode();
    return document;
}

// Reads reply as a device's answer when the reader already holds reference; the result
// in JSON form, a failure as "error <code>: <message>".
std::string readReply(const std::string &reply, const TarnJSONObject *reference) {
    TarnJSONObject document(reply, 0, static_cast<int32_t>(reply.size()));
    try {
        // reference may be null, in which case the reply gets an ordinary parse.
        document.parseUsingReference(reference);
        return document.toJsonText();
    } catch (const TarnAPI_Exception &e) {
        return "error " + std::to_string(e.errorCode) + ": " + e.what();
    }
}

// The description a device held when it was first read.
const char kReference[] =
    "{\"module\":{\"productName\":\"Tarn-KnobDeck\",\"serialNumber\":\"KNOBDECK-0A1B2\","
    "\"logicalName\":\"\",\"productId\":57,\"productRelease\":2,\"firmwareRelease\":\"51000\","
    "\"persistentSettings\":0,\"luminosity\":50,\"beacon\":0,\"upTime\":1200,\"usbCurrent\":25,"
    "\"rebootCountdown\":0,\"userVar\":0},"
    "\"anButton8\":{\"logicalName\":\"\",\"advertisedValue\":\"0\",\"calibratedValue\":0,"
    "\"rawValue\":4095,\"isPressed\":0,\"pulseCounter\":0},"
    "\"quadratureDecoder1\":{\"logicalName\":\"\",\"advertisedValue\":\"0.0\",\"unit\":\"\","
    "\"currentValue\":0.0,\"lowestValue\":0.0,\"highestValue\":0.0,\"resolution\":1.0,"
    "\"decoding\":1},"
    "\"files\":{\"filesCount\":1,\"freeSpace\":2048,\"list\":[{\"name\":\"a.bin\",\"size\":12}]},"
    "\"services\":{\"whitePages\":[{\"serialNumber\":\"KNOBDECK-0A1B2\",\"logicalName\":\"\","
    "\"productName\":\"Tarn-KnobDeck\",\"productId\":57,\"networkUrl\":\"/api\",\"beacon\":0,"
    "\"index\":0}],\"yellowPages\":{\"AnButton\":[{\"baseType\":0,\"hardwareId\":"
    "\"KNOBDECK-0A1B2.anButton8\",\"logicalName\":\"\",\"advertisedValue\":\"0\",\"index\":8}]}}}";

// The same device some time later, in full ...
const char kPlain[] =
    "{\"module\":{\"productName\":\"Tarn-KnobDeck\",\"serialNumber\":\"KNOBDECK-0A1B2\","
    "\"logicalName\":\"desk\",\"productId\":57,\"productRelease\":2,\"firmwareRelease\":\"51000\","
    "\"persistentSettings\":1,\"luminosity\":50,\"beacon\":1,\"upTime\":120450,\"usbCurrent\":27,"
    "\"rebootCountdown\":0,\"userVar\":-4},"
    "\"anButton8\":{\"logicalName\":\"mute\",\"advertisedValue\":\"15\",\"calibratedValue\":15,"
    "\"rawValue\":4012,\"isPressed\":1,\"pulseCounter\":3},"
    "\"quadratureDecoder1\":{\"logicalName\":\"\",\"advertisedValue\":\"-2.0\",\"unit\":\"\","
    "\"currentValue\":-2.0,\"lowestValue\":-12.0,\"highestValue\":7.5,\"resolution\":1.0,"
    "\"decoding\":1},"
    "\"files\":{\"filesCount\":2,\"freeSpace\":1024,\"list\":[{\"name\":\"a.bin\",\"size\":12},"
    "{\"name\":\"b.bin\",\"size\":7}]},"
    "\"services\":{\"whitePages\":[{\"serialNumber\":\"KNOBDECK-0A1B2\",\"logicalName\":\"desk\","
    "\"productName\":\"Tarn-KnobDeck\",\"productId\":57,\"networkUrl\":\"/api\",\"beacon\":1,"
    "\"index\":0}],\"yellowPages\":{\"AnButton\":[{\"baseType\":0,\"hardwareId\":"
    "\"KNOBDECK-0A1B2.anButton8\",\"logicalName\":\"mute\",\"advertisedValue\":\"15\","
    "\"index\":8}]}}}";

// ... and in the compact form relative to the reference. Arrays stay as they are, and an
// object may be sent in full where the reference has one.
const char kCompact[] =
    " [[\"Tarn-KnobDeck\",\"KNOBDECK-0A1B2\",\"desk\",57,2,\"51000\",1,50,1,120450,27,0,-4],\r\n"
    "[\"mute\",\"15\",15,4012,1,3],\r\n"
    "[\"\",\"-2.0\",\"\",-2.0,-12.0,7.5,1.0,1],\r\n"
    "[2,1024,[{\"name\":\"a.bin\",\"size\":12},{\"name\":\"b.bin\",\"size\":7}]],\r\n"
    "[[{\"serialNumber\":\"KNOBDECK-0A1B2\",\"logicalName\":\"desk\",\"productName\":"
    "\"Tarn-KnobDeck\",\"productId\":57,\"networkUrl\":\"/api\",\"beacon\":1,\"index\":0}],"
    "{\"AnButton\":[{\"baseType\":0,\"hardwareId\":\"KNOBDECK-0A1B2.anButton8\","
    "\"logicalName\":\"mute\",\"advertisedValue\":\"15\",\"index\":8}]}],]";

// Values are matched to names by position: userVar is the thirteenth member of module in the
// reference, so it takes the thirteenth value of the first inner array, -4.
TEST(JzonRebuild, CompactReplyRebuildsThePlainDocument) {
    auto reference = parsed(kReference);
    auto plain = parsed(kPlain);

    // sizeof counts the terminating NUL of the array, which is not part of the reply.
    TarnJSONObject rebuilt(kCompact, 0, static_cast<int32_t>(sizeof kCompact - 1));
    // The length returned is that of the compact text, including the leading space, the line
    // breaks and the comma before the last bracket, and not the length of the rebuilt document.
    EXPECT_EQ(rebuilt.parseUsingReference(reference.get()),
              static_cast<int32_t>(sizeof kCompact - 1));
    // Both sides are written out by the same code, so this compares names, values, order and
    // number formats at once.
    EXPECT_EQ(rebuilt.toJsonText(), plain->toJsonText());
    // The order comes from the reference and has to be carried over, because the next compact
    // reply is matched against it by position.
    EXPECT_EQ(rebuilt.memberOrder, reference->memberOrder);
    EXPECT_EQ(rebuilt.getObjectMember("module").memberOrder,
              reference->getObjectMember("module").memberOrder);
    EXPECT_EQ(rebuilt.getObjectMember("module").getIntMember("userVar"), -4);
    EXPECT_EQ(rebuilt.getObjectMember("quadratureDecoder1").getDoubleMember("highestValue"), 7.5);
    // The reference lists one file and the reply two. An array is taken from the reply as it
    // stands and is not matched item by item.
    EXPECT_EQ(rebuilt.getObjectMember("files").getArrayMember("list").items.size(), 2u);

    // The rebuilt document serves as the reference of the next reply, as a cached copy.
    const TarnJSONObject cached(rebuilt);
    // Emptying the source shows that cached is a deep copy and keeps its own members.
    rebuilt.members.clear();
    // The result is the same although cached already holds the newer values, because names come
    // from the reference and values from the reply.
    EXPECT_EQ(readReply(kCompact, &cached), plain->toJsonText());
}

TEST(JzonRebuild, RepliesThatDoNotFitTheReference) {
    // The values here differ from those in the replies, so one taken from the reference by mistake
    // would show up in the result.
    auto reference = parsed("{\"module\":\"old\",\"f\":{\"n\":\"y\",\"m\":1},\"l\":[1]}");
    // A reply may be shorter than the reference: the members left over are omitted, not filled
    // with old values, so ["v1"] gives only module. A value of another kind or one value too many
    // does not fit, at the top level or inside f. The items of l are not compared, so ["a",[2]]
    // may replace [1].
    struct Case {
        const char *reply;
        const char *result;
    } cases[] = {
        {"[\"v1\",[\"x\",5]]", "{\"module\":\"v1\",\"f\":{\"n\":\"x\",\"m\":5}}"},
        {"[\"v1\",[\"x\",5],[\"a\",[2]]]",
         "{\"module\":\"v1\",\"f\":{\"n\":\"x\",\"m\":5},\"l\":[\"a\",[2]]}"},
        {"[\"v1\"]", "{\"module\":\"v1\"}"},
        {"[]", "{}"},
        // An ordinary object is read as it is.
        {"{\"other\":1}", "{\"other\":1}"},
        // Whatever does not fit falls back to an ordinary read, which fails on the array.
        {"[5,[\"x\",5]]", "error -8: Opening braces was expected near [5,[\"x\",5]"},
        {"[\"v1\",\"x\"]", "error -8: Opening braces was expected near [\"v1\",\"x\"]"},
        {"[\"v1\",[\"x\",5],{}]", "error -8: Opening braces was expected near [\"v1\",[\"x\""},
        {"[\"v1\",[\"x\",5],[1],2]", "error -8: Opening braces was expected near [\"v1\",[\"x\""},
        {"[\"v1\",[\"x\",5,9]]", "error -8: Opening braces was expected near [\"v1\",[\"x\""},
        {"[\"v1\",", "error -8: Opening braces was expected near [\"v1\","},
        {"", "error -8: Opening braces was expected"},
    };
    // In the failing rows the ordinary read stops at the first byte, so the excerpt is at most ten
    // bytes from there: [5,["x",5]] is quoted as [5,["x",5] without its last bracket.
    for (const Case &c : cases) EXPECT_EQ(readReply(c.reply, reference.get()), c.result) << c.reply;

    // Without a reference there are no names to apply, so even a well-formed compact reply is
    // refused.
    EXPECT_EQ(readReply("[\"v1\"]", nullptr),
              "error -8: Opening braces was expected near [\"v1\"]");
}

TEST(JzonRebuild, ExpansionReportsAShapeMismatch) {
    auto reference = parsed("{\"module\":\"old\",\"f\":{\"n\":\"y\",\"m\":1}}");
    // Three kinds of mismatch: a number where the reference has a string, a string for the number
    // m one level down, and a third value where the reference has two members.
    for (const char *compactText : {"[5]", "[\"v1\",[\"x\",\"5\"]]", "[\"v1\",[\"x\",5],1]"}) {
        const std::string text = compactText;
        TarnJSONArray compact(text, 0, static_cast<int32_t>(text.size()));
        // expandCompact works on the items of the array, so the array has to be parsed first.
        compact.parseNode();
        // The target is not parsed: its text is an array, which an object node would refuse. Its
        // members are meant to come from the expansion.
        TarnJSONObject target(text, 0, static_cast<int32_t>(text.size()));
        try {
            // Unlike parseUsingReference, a direct call has no ordinary parse to fall back on, so
            // the mismatch itself reaches the caller.
            target.expandCompact(*reference, compact);
            ADD_FAILURE() << compactText << " expanded";
        } catch (const TarnAPI_Exception &e) {
            EXPECT_EQ(e.errorCode, TARN_IO_ERROR);
            EXPECT_STREQ(e.what(), "Unable to convert JZON struct") << compactText;
        }
    }
}

TEST(JzonRebuild, ExpandingIntoTheReferenceItself) {
    auto document = parsed("{\"a\":\"x\",\"b\":{\"c\":1}}");
    const std::string text = "[\"y\",[2]]";
    TarnJSONArray compact(text, 0, static_cast<int32_t>(text.size()));
    compact.parseNode();
    // Target and reference are one object, so each name and kind must be read before the member it
    // describes is replaced. Clearing the target first would lose the shape. The nested b is
    // expanded in the same way, and its c goes from 1 to 2.
    document->expandCompact(*document, compact);
    EXPECT_EQ(document->toJsonText(), "{\"a\":\"y\",\"b\":{\"c\":2}}");
}

} // namespace
