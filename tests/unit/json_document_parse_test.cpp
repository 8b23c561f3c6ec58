/*
 * Feeds texts to the JSON node classes and compares the tree they build, or the exact exception
 * they throw, with expected results. Whole documents mostly go through readDocument, which turns
 * either outcome into one string so that a table row needs a single comparison. Other tests
 * construct nodes directly, to choose start and limit, to parse one kind of node alone or to
 * inspect number fields. In each case the constructor only sets up the text and its bounds;
 * parseNode must run before length, values or members mean anything. Tests share no state, as each
 * builds its own nodes.
 */
#include "core/tarnerror.h"
#include "objects/tarnapi_exception.h"
#include "objects/tarnjson_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Parses text as a top-level document; the tree comes back in its JSON form, a failure as
// "error <code>: <message>".
std::string readDocument(const std::string &text) {
    // The limit is the full size, so bytes after the closing brace would be visible to the parser
    // too.
    TarnJSONObject document(text, 0, static_cast<int32_t>(text.size()));
    try {
        // parseNode returns the number of bytes consumed from start, the same figure it leaves in
        // length.
        const int32_t length = document.parseNode();
        EXPECT_EQ(length, document.length);
        return document.toJsonText();
    } catch (const TarnAPI_Exception &e) {
        return "error " + std::to_string(e.errorCode) + ": " + e.what();
    }
}

// The outer object counts as a level too: nested(2) gives {"a":[[]]}, which is three levels deep.
std::string nested(int arrays) {
    return "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

TEST(JsonDocumentParse, ReadsDocumentsOfTheDialect) {
    // The tree is compared after being written out again, so 2.5 shows up as 2.500000. One comma
    // before a closing brace or bracket is accepted and leaves no trace in the tree.
    struct Case {
        const char *text;
        const char *tree;
    } cases[] = {
        {"{ \"a\" : [ 1 , 2.5 , \"x\" ] }", "{\"a\":[1,2.500000,\"x\"]}"},
        {"{}", "{}"},
        {"{\"a\":1,}", "{\"a\":1}"},
        {"{\"a\":[1,],\"b\":{},\"c\":[]}", "{\"a\":[1],\"b\":{},\"c\":[]}"},
        {"{\"a\":[[],[[{}]]]}", "{\"a\":[[],[[{}]]]}"},
        // Only space, line feed and carriage return are whitespace.
        {"\r\n {\r\n\"a\" \n:\r 1 \n,\r\"b\"\n:\"\"}", "{\"a\":1,\"b\":\"\"}"},
        // A backslash makes the next byte literal; nothing is decoded.
        {"{\"a\":\"x\\ny\"}", "{\"a\":\"xny\"}"},
        {"{\"a\":\"q\\\"r\\\\s\\u0041\"}", "{\"a\":\"q\\\"r\\\\su0041\"}"},
        {"{\"a\":\"caf\xc3\xa9\"}", "{\"a\":\"caf\xc3\xa9\"}"},
        // Keys take any printable byte, a backslash included, and are written back as read.
        {"{\"a b\\\":1}", "{\"a b\\\":1}"},
        {"{\"\":2}", "{\"\":2}"},
        // A lone minus before a delimiter reads as zero.
        {"{\"a\":-,\"b\":-}", "{\"a\":0,\"b\":0}"},
        // A key met twice keeps its first place and its last value.
        {"{\"a\":1,\"b\":2,\"a\":[3]}", "{\"a\":[3],\"b\":2}"},
        {"{\"z\":1,\"a\":2,\"m\":3}", "{\"z\":1,\"a\":2,\"m\":3}"},
    };
    for (const Case &c : cases) EXPECT_EQ(readDocument(c.text), c.tree) << c.text;
}

TEST(JsonDocumentParse, ReportsEachFaultWithItsContext) {
    // The explicit length of 11 keeps the bytes behind the NUL. Built from the literal alone, the
    // string would end after x and test a cut-off text instead.
    const std::string withNul("{\"a\":\"x\0y\"}", 11);
    // Each message is a fixed phrase, then "near" and an excerpt around the fault, or no "near"
    // for an empty text. In {"a":{"b":1]} the wrong bracket is at offset 11, so the excerpt starts
    // at offset 1 and lacks the first brace.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "Opening braces was expected"},
        {"   ", "Opening braces was expected near    "},
        {"[1]", "Opening braces was expected near [1]"},
        {"{\"a\":1", "unexpected end of data near {\"a\":1"},
        {"{\"a\":-", "unexpected end of data near {\"a\":-"},
        {"{\"a\":\"abc", "unexpected end of data near {\"a\":\"abc"},
        {"{\"a\":\"abc\\", "unexpected end of data near {\"a\":\"abc\\"},
        {"{\"a\":[1,", "unexpected end of data near {\"a\":[1,"},
        {"{\"a\"", "unexpected end of data near {\"a\""},
        {"{\"a\":1x}", "invalid char: was expecting , near {\"a\":1x}"},
        {"{\"a\":1e3}", "invalid char: was expecting , near {\"a\":1e3}"},
        {"{\"a\":1.2.3}", "invalid char: was expecting , near {\"a\":1.2.3}"},
        {"{\"a\":[1 2]}", "invalid char: was expecting , near {\"a\":[1 2]}"},
        {"{\"a\":{\"b\":1]}", "invalid char: was expecting , near \"a\":{\"b\":1]}"},
        {"{\"a\":1\t}", "invalid char: was expecting , near {\"a\":1\t}"},
        {"{\"a\":\t1}", "invalid char: was expecting  \",0..9,t or f near {\"a\":\t1}"},
        {"{\"a\":true}", "invalid char: was expecting  \",0..9,t or f near {\"a\":true}"},
        {"{\"a\":false}", "invalid char: was expecting  \",0..9,t or f near {\"a\":false}"},
        {"{\"a\":null}", "invalid char: was expecting  \",0..9,t or f near {\"a\":null}"},
        {"{\"a\":+1}", "invalid char: was expecting  \",0..9,t or f near {\"a\":+1}"},
        {"{\"a\":.5}", "invalid char: was expecting  \",0..9,t or f near {\"a\":.5}"},
        {"{\"a\":[,1]}", "invalid char: was expecting  \",0..9,t or f near {\"a\":[,1]}"},
        {"{\"a\":,}", "invalid char: was expecting  \",0..9,t or f near {\"a\":,}"},
        {"{a:1}", "invalid char: was expecting \" near {a:1}"},
        {"{\"a\":1,,}", "invalid char: was expecting \" near {\"a\":1,,}"},
        {"{\t\"a\":1}", "invalid char: was expecting \" near {\t\"a\":1}"},
        {"{\"a\x01\":1}",
         "invalid char: was expecting an identifier compliant char near {\"a\x01\":1}"},
        {"{\"\xc3\xa9\":1}",
         "invalid char: was expecting an identifier compliant char near {\"\xc3\xa9\":1}"},
        {"{\"a\"=1}", "invalid char: was expecting : near {\"a\"=1}"},
        {"{\"a\":\"x\ny\"}", "invalid char: was expecting string value near {\"a\":\"x\ny\"}"},
        // The message is a C string: it ends at the NUL it quotes.
        {withNul, "invalid char: was expecting string value near {\"a\":\"x"},
        // Ten bytes before the fault and ten from it.
        {"{\"abcdefghijklmnop\":1x2345678901234}",
         "invalid char: was expecting , near jklmnop\":1x234567890"},
    };
    for (const Case &c : cases) {
        // The code is part of the compared string, so a fault reported with the right words but
        // another code fails as well.
        EXPECT_EQ(readDocument(c.text), "error -8: " + c.error) << c.text;
    }
}

TEST(JsonDocumentParse, LimitsNestingInsteadOfExhaustingTheStack) {
    // With the enclosing object this is exactly kTarnJSONMaxNesting levels, the deepest document
    // that is still accepted.
    EXPECT_EQ(readDocument(nested(kTarnJSONMaxNesting - 1)), nested(kTarnJSONMaxNesting - 1));
    // One level more is refused. rfind with position 0 matches at the start of the string only, so
    // this is a prefix test that leaves the excerpt open.
    EXPECT_EQ(
        readDocument(nested(kTarnJSONMaxNesting)).rfind("error -8: nesting too deep near ", 0), 0u);
    // Parsing recurses into nested nodes, so the depth has to be checked on the way down; at this
    // size a check made afterwards would come too late.
    EXPECT_EQ(readDocument(nested(200000)).rfind("error -8: nesting too deep near ", 0), 0u);
    std::string objects;
    // These objects are never closed. The nesting error has to come before the parser reaches the
    // end of the data, and it must count objects as well as arrays.
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_EQ(readDocument(objects).rfind("error -8: nesting too deep near ", 0), 0u);
}

TEST(JsonDocumentParse, NeverReadsPastLimitOrText) {
    // start and limit are both offsets into the text, not an offset and a count: the object in
    // xx{"a":1} begins at 2 and ends before 9. With limit 6 the parser sees {"a":1 of {"a":12},
    // and the excerpt stops at the limit too.
    struct Case {
        std::string text;
        int32_t start;
        int32_t limit;
        const char *result;
    } cases[] = {
        // The limit hides what follows it.
        {"{\"a\":1}garbage", 0, 7, "{\"a\":1}"},
        {"{\"a\":12}", 0, 6, "error -8: unexpected end of data near {\"a\":1"},
        {"xx{\"a\":1}", 2, 9, "{\"a\":1}"},
        // A limit past the text, or a start outside it, is cut to the text.
        {"{\"a\":1", 0, 1000, "error -8: unexpected end of data near {\"a\":1"},
        {"{\"a\":1}", 9, 7, "error -8: Opening braces was expected near {\"a\":1}"},
        {"{\"a\":1}", -4, 7, "error -8: Opening braces was expected near {\"a\":1}"},
        {"{\"a\":1}", 0, -3, "error -8: Opening braces was expected near "},
        {"{}", 2, 2, "error -8: Opening braces was expected near {}"},
    };
    for (const Case &c : cases) {
        // readDocument cannot be used here, as it fixes start at 0 and the limit at the text size.
        TarnJSONObject document(c.text, c.start, c.limit);
        std::string result;
        try {
            document.parseNode();
            result = document.toJsonText();
        } catch (const TarnAPI_Exception &e) {
            result = "error " + std::to_string(e.errorCode) + ": " + e.what();
        }
        EXPECT_EQ(result, c.result) << c.text << " from " << c.start << " to " << c.limit;
    }
}

TEST(JsonDocumentParse, NodesOfEachKindParseOnTheirOwn) {
    // The string passed in is a temporary that is gone before parseNode runs, so the node has to
    // keep the text itself.
    TarnJSONString text(std::string("  \"ab\\\"c\" tail"), 0, 14);
    // Two leading spaces and seven bytes of quoted text make 9: leading whitespace counts towards
    // the length, and the tail is left alone.
    EXPECT_EQ(text.parseNode(), 9);
    EXPECT_EQ(text.value, "ab\"c");
    EXPECT_EQ(text.type, JSON_STRING);

    TarnJSONNumber number(std::string(" -12,"), 0, 5);
    // The space, the minus and two digits are consumed. The comma ends the number but is not part
    // of it.
    EXPECT_EQ(number.parseNode(), 4);
    EXPECT_EQ(number.integerValue, -12);
    EXPECT_EQ(number.type, JSON_NUMBER);

    TarnJSONArray array(std::string("[\"a\",[2]] "), 0, 10);
    EXPECT_EQ(array.parseNode(), 9);
    ASSERT_EQ(array.items.size(), 2u);
    EXPECT_EQ(array.items[1]->type, JSON_ARRAY);
    // A child's start is an offset in the whole text, not in its parent's part of it. Here both
    // count from 0, and the inner array takes up offsets 5 to 7.
    EXPECT_EQ(array.items[1]->start, 5);
    EXPECT_EQ(array.items[1]->length, 3);
    EXPECT_EQ(array.type, JSON_ARRAY);

    struct Broken {
        // The base pointer lets one loop run the different kinds; each must report its own error
        // through the virtual parseNode. The nodes are locals declared outside the loop and
        // outlive it.
        TarnJSONContent *node;
        const char *error;
    };
    TarnJSONString notText(std::string("12"), 0, 2);
    // A number needs a delimiter after it. Digits that run up to the limit count as cut off, since
    // more of them might have followed.
    TarnJSONNumber digitsToLimit(std::string("12"), 0, 2);
    TarnJSONNumber emptyNumber(std::string(""), 0, 0);
    TarnJSONArray notArray(std::string("{}"), 0, 2);
    TarnJSONArray openArray(std::string("["), 0, 1);
    for (const Broken &b : {Broken{&notText, "double quote was expected near 12"},
                            Broken{&digitsToLimit, "unexpected end of data near 12"},
                            Broken{&emptyNumber, "unexpected end of data"},
                            Broken{&notArray, "Opening braces was expected near {}"},
                            Broken{&openArray, "unexpected end of data near ["}}) {
        try {
            b.node->parseNode();
            // Without this line a text that parsed by mistake would skip the catch block and pass
            // unnoticed.
            ADD_FAILURE() << "parsed: " << b.error;
        } catch (const TarnAPI_Exception &e) {
            EXPECT_EQ(e.errorCode, TARN_IO_ERROR);
            EXPECT_STREQ(e.what(), b.error);
        }
    }
}

TEST(JsonDocumentParse, ReadsNumbersAndConvertsThem) {
    const int64_t i64max = std::numeric_limits<int64_t>::max();
    const int64_t i64min = std::numeric_limits<int64_t>::min();
    const int32_t i32max = std::numeric_limits<int32_t>::max();
    const int32_t i32min = std::numeric_limits<int32_t>::min();
    // 400 nines are beyond the range of a double, which ends near 1.8e308, so with a fraction the
    // real value becomes infinite while the integer part stops at the 64-bit limit.
    const std::string manyDigits(400, '9');
    struct Case {
        std::string number;
        int64_t integerValue;
        // Stays 0.0 for a whole number. getDoubleMember must then convert integerValue, as the row
        // for 12 shows with 0.0 here and 12.0 in asDouble.
        double realValue;
        // Set by the decimal point, not by the digits after it: "5." has a fraction, "5" has none.
        bool hasFraction;
        // Narrowing keeps the low 32 bits: 4294967297 is 2^32 + 1 and gives 1, the largest 64-bit
        // value gives -1 and the smallest gives 0. With a fraction, 12345678901.5 gives the
        // largest 32-bit value instead.
        int32_t asInt;
        int64_t asLong;
        double asDouble;
    } cases[] = {
        {"12", 12, 0.0, false, 12, 12, 12.0},
        {"0", 0, 0.0, false, 0, 0, 0.0},
        {"-7", -7, 0.0, false, -7, -7, -7.0},
        {"2.5", 2, 2.5, true, 2, 2, 2.5},
        {"-3.75", -3, -3.75, true, -3, -3, -3.75},
        {"0.125", 0, 0.125, true, 0, 0, 0.125},
        {"5.", 5, 5.0, true, 5, 5, 5.0},
        {"-.5", 0, -0.5, true, 0, 0, -0.5},
        {"-", 0, 0.0, false, 0, 0, 0.0},
        // A whole number is narrowed to 32 bits; a fraction saturates.
        {"4294967297", 4294967297LL, 0.0, false, 1, 4294967297LL, 4294967297.0},
        {"12345678901.5", 12345678901LL, 12345678901.5, true, i32max, 12345678901LL, 12345678901.5},
        {"-12345678901.5", -12345678901LL, -12345678901.5, true, i32min, -12345678901LL,
         -12345678901.5},
        {"9223372036854775807", i64max, 0.0, false, -1, i64max, 9223372036854775807.0},
        {"-9223372036854775808", i64min, 0.0, false, 0, i64min, -9223372036854775808.0},
        // Beyond 64 bits the value saturates instead of wrapping to the other sign.
        {"99999999999999999999", i64max, 0.0, false, -1, i64max, 9223372036854775807.0},
        {"-" + manyDigits, i64min, 0.0, false, 0, i64min, -9223372036854775808.0},
        {manyDigits + ".5", i64max, HUGE_VAL, true, i32max, i64max, HUGE_VAL},
        {"0." + std::string(400, '0') + "1", 0, 0.0, true, 0, 0, 0.0},
    };
    for (const Case &c : cases) {
        // The closing brace serves as the delimiter the number needs.
        const std::string text = "{\"n\":" + c.number + "}";
        TarnJSONObject document(text, 0, static_cast<int32_t>(text.size()));
        // An assertion rather than an expectation, because the lookups below are of no use once
        // parsing has failed.
        ASSERT_NO_THROW(document.parseNode()) << c.number;
        // The cast is unchecked and relies on the parser having made a number node for n.
        const auto &number = static_cast<const TarnJSONNumber &>(document.getMember("n"));
        EXPECT_EQ(number.length, static_cast<int32_t>(c.number.size())) << c.number;
        EXPECT_EQ(number.integerValue, c.integerValue) << c.number;
        // Exact comparison works here because the fractions in the table, such as 0.125 and 3.75,
        // are sums of powers of two and have no rounding error.
        EXPECT_EQ(number.realValue, c.realValue) << c.number;
        EXPECT_EQ(number.hasFraction, c.hasFraction) << c.number;
        EXPECT_EQ(document.getIntMember("n"), c.asInt) << c.number;
        EXPECT_EQ(document.getLongMember("n"), c.asLong) << c.number;
        // The largest 64-bit integer has no exact double. It rounds to 2^63, and so does the
        // literal in the table.
        EXPECT_EQ(document.getDoubleMember("n"), c.asDouble) << c.number;
    }
}

} // namespace
