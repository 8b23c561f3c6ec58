/*
 * Checks the JSON helpers of TarnFunction on short literal texts, without a fixture or a device:
 * picking out the raw text of a member, splitting an array and decoding strings.
 */
#include "core/tarnerror.h"
#include "objects/tarnapi.h"
#include "objects/tarnfunction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The JSON helpers as the device classes use them on the small replies of single attributes.
class JsonProbe : public TarnFunction {
  public:
    // The using declarations below make the inherited helpers callable from the tests; no device
    // named "probe" has to exist for that.
    JsonProbe() : TarnFunction("Function", "probe") {}
    using TarnFunction::arrayElements;
    using TarnFunction::decodedString;
    using TarnFunction::memberText;
    using TarnFunction::stringValueOf;
};

TEST(FunctionJson, MemberTextIsTheRawValue) {
    const std::string json =
        R"({"a":1,"name":"x\"y","list":[1,[2,3],{"b":4}],"sub":{"c":{"d":"e"}},"last":-7})";
    struct Case {
        std::string key, raw;
    } cases[] = {
        {"a", "1"},
        {"name", R"("x\"y")"},
        {"list", R"([1,[2,3],{"b":4}])"},
        {"sub", R"({"c":{"d":"e"}})"},
        {"last", "-7"},
    };
    JsonProbe probe;
    // Raw means undecoded: a string keeps its quotes and backslashes, and a nested value comes
    // back whole.
    for (const Case &c : cases) EXPECT_EQ(probe.memberText(json, c.key), c.raw) << c.key;
    EXPECT_THROW(probe.memberText(json, "c"), TarnAPI_Exception) << "only top-level members";
}

TEST(FunctionJson, FailuresAreReportedWithTheirMessage) {
    JsonProbe probe;
    TarnAPI::disableExceptions();
    EXPECT_EQ(probe.memberText("[1]", "a"), "!INVALID!");
    EXPECT_EQ(probe.getLastErrorMsg(), "JSON structure expected");
    EXPECT_EQ(probe.memberText(R"({"a":1})", "b"), "!INVALID!");
    EXPECT_EQ(probe.getLastErrorMsg(), "invalid JSON structure");
    // Here the failure value is an empty string, not "!INVALID!", so only the last error tells it
    // from a decoded "".
    EXPECT_EQ(probe.stringValueOf("12"), "");
    EXPECT_EQ(probe.getLastErrorMsg(), "JSON string expected");
    EXPECT_TRUE(probe.arrayElements(R"({"a":1})").empty());
    EXPECT_EQ(probe.getLastErrorMsg(), "JSON array expected");
    // The elements read before the missing bracket are dropped: the result is empty, not 1 and 2.
    EXPECT_TRUE(probe.arrayElements("[1,2").empty());
    EXPECT_EQ(probe.getLastErrorMsg(), "missing closing tag in JSON array");
    EXPECT_EQ(probe.getLastErrorType(), TARN_IO_ERROR);
    // The switch is global and no TearDown resets it here, so other tests that expect a throw
    // depend on this line.
    TarnAPI::enableExceptions();
}

TEST(FunctionJson, ArrayElementsAndStrings) {
    JsonProbe probe;
    // Strings keep their quotes and nested values stay unsplit, while the blank after the comma is
    // dropped.
    EXPECT_EQ(probe.arrayElements(R"([1, "two",[3,4],{"five":5}])"),
              (std::vector<std::string>{"1", R"("two")", "[3,4]", R"({"five":5})"}));
    EXPECT_TRUE(probe.arrayElements("[]").empty());
    const std::string longText(150, 'z');
    EXPECT_EQ(probe.stringValueOf("\"" + longText + "\""), longText) << "longer than one token";
    EXPECT_EQ(probe.stringValueOf(R"("a\"b\\c")"), "a\"b\\c");
    EXPECT_EQ(JsonProbe::decodedString(""), "");
}

} // namespace
