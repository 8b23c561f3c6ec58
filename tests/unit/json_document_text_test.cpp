/*
 * Checks what can be done with a JSON tree once it has been parsed: writing it as JSON or as plain
 * text, copying it, and looking up members by name and kind. The helper parsed builds and parses a
 * document on the heap, so that a test can destroy it at a chosen moment. Lookups that fail throw
 * TarnAPI_Exception, whose code and message are compared exactly and whose own copying is tested
 * last.
 */
#include "core/tarnerror.h"
#include "objects/tarnapi_exception.h"
#include "objects/tarnjson_document.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A parse error is not caught here; it leaves as an exception and fails the calling test.
std::unique_ptr<TarnJSONObject> parsed(const std::string &text) {
    auto document = std::make_unique<TarnJSONObject>(text, 0, static_cast<int32_t>(text.size()));
    document->parseNode();
    return document;
}

TEST(JsonDocumentText, WritesBothForms) {
    struct Case {
        std::string text;
        std::string json;
        // The plain form writes strings without quotes or escapes, so it cannot be read back: two
        // empty strings in an array become [,]. The JSON form also puts a backslash before a
        // slash. Both give fractions six decimals, which turns 0.0000001 into 0.000000.
        std::string plain;
    } cases[] = {
        {"{\"k\":\"a/b\"}", "{\"k\":\"a\\/b\"}", "{\"k\":a/b}"},
        {"{\"k\":\"q\\\"r\\\\s\"}", "{\"k\":\"q\\\"r\\\\s\"}", "{\"k\":q\"r\\s}"},
        // Control bytes reach a value only behind a backslash; they are written escaped.
        {"{\"k\":\"\\\b\\\t\\\n\\\f\\\r\\\x01\"}", "{\"k\":\"\\b\\t\\n\\f\\r\x01\"}",
         "{\"k\":\b\t\n\f\r\x01}"},
        // The JSON form of a string ends at its first NUL.
        {std::string("{\"k\":\"ab\\\0cd\"}", 14), "{\"k\":\"ab\"}",
         std::string("{\"k\":ab\0cd}", 11)},
        {"{\"n\":[2.5,-0.125,12,-3,0.0000001]}", "{\"n\":[2.500000,-0.125000,12,-3,0.000000]}",
         "{\"n\":[2.500000,-0.125000,12,-3,0.000000]}"},
        {"{\"a\":[\"\",\"\"],\"b\":{}}", "{\"a\":[\"\",\"\"],\"b\":{}}", "{\"a\":[,],\"b\":{}}"},
        {"{\"z\":1,\"a\":{\"y\":\"1\",\"b\":[]},\"m\":3}",
         "{\"z\":1,\"a\":{\"y\":\"1\",\"b\":[]},\"m\":3}",
         "{\"z\":1,\"a\":{\"y\":1,\"b\":[]},\"m\":3}"},
        // Keys are written as they were read, backslash and all.
        {"{\"a\\\":1}", "{\"a\\\":1}", "{\"a\\\":1}"},
    };
    for (const Case &c : cases) {
        auto document = parsed(c.text);
        EXPECT_EQ(document->toJsonText(), c.json) << c.text;
        EXPECT_EQ(document->toPlainText(), c.plain) << c.text;
    }
}

TEST(JsonDocumentText, DeepCopiesKeepOrderAndOutliveTheOriginal) {
    // The keys z, a, m are deliberately not in alphabetical order, so a copy that sorted them
    // would be noticed.
    const std::string text = "{\"z\":{\"k\":[1,{\"q\":\"w\"}],\"c\":2.5},\"a\":\"x\",\"m\":[[3]]}";
    auto original = parsed(text);
    const std::string json = original->toJsonText();

    TarnJSONObject copy(*original);
    // copyOf gets a base reference and has to choose the class from the node itself; the type
    // check further down depends on that.
    std::unique_ptr<TarnJSONContent> polymorphic = TarnJSONContent::copyOf(*original);
    // This reference points into the original tree, so the array must be copied before the reset
    // below.
    const auto &nested =
        static_cast<const TarnJSONArray &>(original->getObjectMember("z").getMember("k"));
    TarnJSONArray arrayCopy(nested);
    // From here on, a copy that still pointed at nodes of the original would read freed memory.
    original.reset();

    EXPECT_EQ(copy.toJsonText(), json);
    EXPECT_EQ(copy.memberOrder, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(copy.getObjectMember("z").memberOrder, (std::vector<std::string>{"k", "c"}));
    EXPECT_EQ(*copy.text, text);
    EXPECT_EQ(copy.start, 0);
    EXPECT_EQ(copy.length, static_cast<int32_t>(text.size()));
    EXPECT_EQ(copy.limit, static_cast<int32_t>(text.size()));
    ASSERT_EQ(polymorphic->type, JSON_OBJECT);
    EXPECT_EQ(polymorphic->toJsonText(), json);
    EXPECT_EQ(arrayCopy.toJsonText(), "[1,{\"q\":\"w\"}]");
    EXPECT_EQ(arrayCopy.items[1]->type, JSON_OBJECT);
    // A copied part keeps its place in the full text: the array begins at offset 10, after
    // {"z":{"k":, and is 13 bytes long.
    EXPECT_EQ(arrayCopy.start, 10);
    EXPECT_EQ(arrayCopy.length, 13);

    const auto &number =
        static_cast<const TarnJSONNumber &>(copy.getObjectMember("z").getMember("c"));
    TarnJSONNumber numberCopy(number);
    EXPECT_TRUE(numberCopy.hasFraction);
    // A number with a fraction carries both values, the integer part 2 and the real 2.5, and a
    // copy must keep both.
    EXPECT_EQ(numberCopy.integerValue, 2);
    EXPECT_EQ(numberCopy.realValue, 2.5);
}

TEST(JsonDocumentText, LookupsOfMissingOrOtherMembersThrow) {
    auto document = parsed("{\"s\":\"t\",\"n\":1,\"a\":[],\"o\":{}}");
    EXPECT_TRUE(document->hasMember("s"));
    // Member names are case-sensitive.
    EXPECT_FALSE(document->hasMember("S"));
    EXPECT_EQ(document->getStringMember("s"), "t");
    EXPECT_EQ(document->getArrayMember("a").items.size(), 0u);
    EXPECT_EQ(document->getObjectMember("o").members.size(), 0u);

    struct Case {
        const char *what;
        // The lambdas capture nothing, so they convert to plain function pointers and receive the
        // document as an argument.
        void (*lookup)(const TarnJSONObject &);
        const char *message;
    } cases[] = {
        {"missing", [](const TarnJSONObject &d) { d.getMember("x"); }, "no JSON member named x"},
        {"string of number", [](const TarnJSONObject &d) { d.getStringMember("n"); },
         "JSON member n is not a string"},
        {"int of string", [](const TarnJSONObject &d) { d.getIntMember("s"); },
         "JSON member s is not a number"},
        {"double of missing", [](const TarnJSONObject &d) { d.getDoubleMember("x"); },
         "no JSON member named x"},
        {"object of array", [](const TarnJSONObject &d) { d.getObjectMember("a"); },
         "JSON member a is not an object"},
        {"array of object", [](const TarnJSONObject &d) { d.getArrayMember("o"); },
         "JSON member o is not an array"},
    };
    for (const Case &c : cases) {
        try {
            c.lookup(*document);
            ADD_FAILURE() << c.what << " did not throw";
        } catch (const TarnAPI_Exception &e) {
            EXPECT_EQ(e.errorCode, TARN_IO_ERROR) << c.what;
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

TEST(JsonDocumentText, ExceptionCarriesCodeAndMessageAndCopies) {
    const TarnAPI_Exception original(TARN_TIMEOUT, "late");
    const TarnAPI_Exception copy = original;
    // what() is called through the base class to show that handlers for std::exception see the
    // message as well.
    const std::exception &base = copy;
    EXPECT_EQ(copy.errorCode, TARN_TIMEOUT);
    EXPECT_STREQ(base.what(), "late");
}

} // namespace
