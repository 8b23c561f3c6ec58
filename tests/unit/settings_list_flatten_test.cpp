/*
 * Runs tarnapiFlattenSettings on small JSON texts and compares the list of
 * "function/attribute=value" strings it writes. The flatten helper makes each call with a marked
 * buffer and gathers the result code, the required size, the written text and the message in one
 * Flattened. The tests then cover the content of the list, buffers too short for the whole list,
 * and refused input.
 */
#include "core/tarnapi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Flattened {
    int result;
    // Length of the complete list, also when the buffer held just part of it.
    int needed;
    std::string out;
    std::string error;
};

// The buffer gets eight bytes more than the callee is told about. Writing past outSize would land
// there and make the returned text too long instead of damaging memory. No test input may contain
// '#', since the text is cut at the first one.
Flattened flatten(const std::string &json, int outSize) {
    Flattened f;
    std::string out((size_t)outSize + 8, '#');
    char errmsg[TARN_ERRMSG_SIZE] = "";
    // No list has this length, so a -1 in the result shows that the size was never stored.
    f.needed = -1;
    f.result = tarnapiFlattenSettings(json.c_str(), &out[0], outSize, &f.needed, errmsg);
    // Not terminated: what was written runs up to the first byte left untouched.
    f.out = out.substr(0, out.find('#'));
    f.error = errmsg;
    return f;
}

// Nested objects are dropped, but arrays stay as their JSON text. The limit of 255 applies to the
// value alone: "m/v=" comes on top of it.
TEST(SettingsList, EveryAttributeOfEveryFunctionButServicesAndStructures) {
    struct {
        const char *name;
        std::string json;
        std::string list;
    } cases[] = {
        {"empty", "{}", "[]"},
        {"values as text",
         "{\"module\":{\"productName\":\"Tarn-KnobDeck\",\"beacon\":0,\"luminosity\":-5},"
         "\"anButton1\":{\"logicalName\":\"\",\"isAnalog\":true}}",
         "[\"module/productName=Tarn-KnobDeck\",\"module/beacon=0\",\"module/luminosity=-5\","
         "\"anButton1/logicalName=\",\"anButton1/isAnalog=true\"]"},
        {"quotes and backslashes in a value", "{\"display\":{\"cmd\":\"say \\\"hi\\\" \\\\ bye\"}}",
         "[\"display/cmd=say \\\"hi\\\" \\\\ bye\"]"},
        {"services and structure values are left out",
         "{\"services\":{\"whitePages\":[{\"a\":1}]},\"m\":{\"s\":{\"x\":1},\"a\":[1,2],\"b\":2}}",
         "[\"m/a=[1,2]\",\"m/b=2\"]"},
        {"long value cut to 255", "{\"m\":{\"v\":\"" + std::string(300, 'v') + "\"}}",
         "[\"m/v=" + std::string(255, 'v') + "\"]"},
    };
    for (const auto &c : cases) {
        Flattened f = flatten(c.json, 4096);
        EXPECT_EQ(f.result, TARN_SUCCESS) << c.name << ": " << f.error;
        EXPECT_EQ(f.out, c.list) << c.name;
        EXPECT_EQ(f.needed, (int)c.list.size()) << c.name;
    }
}

TEST(SettingsList, WritesWholeElementsThatFitAndCountsTheRest) {
    const std::string json = "{\"m\":{\"a\":1,\"b\":22,\"c\":3}}";
    const std::string full = "[\"m/a=1\",\"m/b=22\",\"m/c=3\"]";
    // The full list has 26 characters and the one with two elements has 18. With 17 the second
    // element no longer fits, so 9 characters are written, still closed by the bracket.
    struct {
        int outSize;
        std::string out;
    } cases[] = {
        {(int)full.size(), full},
        {(int)full.size() - 1, "[\"m/a=1\",\"m/b=22\"]"},
        {17, "[\"m/a=1\"]"},
        {16, "[\"m/a=1\"]"},
    };
    for (const auto &c : cases) {
        Flattened f = flatten(json, c.outSize);
        EXPECT_EQ(f.result, TARN_SUCCESS) << c.outSize;
        EXPECT_EQ(f.out, c.out) << c.outSize;
        EXPECT_EQ(f.needed, (int)full.size()) << c.outSize;
    }
}

// A size of 15 is an error even for a list of 9 characters, while 16 is accepted in the test
// above.
TEST(SettingsList, RefusesTextsThatAreNotAModuleDescription) {
    struct {
        std::string json;
        int outSize;
        int result;
        const char *message;
    } cases[] = {
        {"[]", 64, TARN_IO_ERROR, "I/O error"},
        {"{\"m\":3}", 64, TARN_IO_ERROR, "I/O error"},
        {"{\"m\":{\"a\":1}", 64, TARN_IO_ERROR, "I/O error"},
        {"{\"m\":{\"a\":1}} x", 64, TARN_IO_ERROR, "I/O error"},
        {"not json", 64, TARN_IO_ERROR, "I/O error"},
        {"{\"m\":{\"a\":1}}", 15, TARN_INVALID_ARGUMENT, "buffer too small"},
    };
    for (const auto &c : cases) {
        Flattened f = flatten(c.json, c.outSize);
        EXPECT_EQ(f.result, c.result) << c.json;
        // Drops the bracketed part that follows the message text. A message without one is
        // compared whole.
        EXPECT_EQ(f.error.substr(0, f.error.find(" (")), c.message) << c.json;
    }
}

} // namespace
