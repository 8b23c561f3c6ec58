/*
 * Runs tarnapiExtractJsonPath over tables of paths and documents. The function returns the length
 * of the value found and points value at its raw text, or returns a negative error code with a
 * message. The first test walks many paths through one document without a header; the second keeps
 * the path a|b and varies the data around it, including HTTP headers and truncated text. Messages
 * are compared through prefixOf, without their trailing source part.
 */
#include "core/tarnapi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Must be defined before kDocument, which uses it: objects in one source file are initialised in
// the order of their definition.
const std::string kLong(130, 'L');

const std::string kDocument =
    "{\"module\":{\"logicalName\":\"knob\\\"1\",\"upTime\":1234,\"beacon\":true,"
    "\"list\":[1,[2]],\"sub\":{\"a\":\"x\"}},"
    "\"shadow\":{\"target\":1,\"deep\":{\"target\":3}},\"target\":2,"
    "\"arr\":[{\"n\":\"first\",\"in\":[{\"n\":0}]},{\"n\":\"second\",\"v\":-5}],"
    "\"nums\":[1,2],\"empty\":[],\"long\":\"" +
    kLong + "\"}";

// Steps of a path are separated by a bar, and a step into an array is an index from 0. For a
// negative result, text holds the message instead of the value.
struct PathCase {
    const char *path;
    int result;       // length expected when >= 0
    const char *text; // the value, or the start of the message
};

// Drops the tail that starts with " (tarnapi:", and returns the message whole if there is none.
std::string prefixOf(const char *errmsg) {
    std::string s = errmsg;
    size_t paren = s.find(" (tarnapi:");
    return paren == std::string::npos ? s : s.substr(0, paren);
}

TEST(JsonPath, ExtractsTheRawTextOfTheValueAtThePath) {
    // Needs its own variable because the table keeps only the pointer from c_str().
    const std::string longValue = "\"" + kLong + "\"";
    const PathCase cases[] = {
        {"module|logicalName", 9, "\"knob\\\"1\""},
        {"module|upTime", 4, "1234"},
        {"module|list", 7, "[1,[2]]"},
        {"module|sub", 9, "{\"a\":\"x\"}"},
        {"target", 1, "2"}, // members of nested structures of the same name do not count
        {"shadow|deep|target", 1, "3"},
        {"arr|1|n", 8, "\"second\""},
        {"arr|1|v", 2, "-5"},
        {"arr|0", 28, "{\"n\":\"first\",\"in\":[{\"n\":0}]}"},
        {"arr|0|in|0|n", 1, "0"},
        {"long", (int)longValue.size(), longValue.c_str()},
        {"module|beacon", TARN_INVALID_ARGUMENT, "Only String and numerical target are supported"},
        {"module|upTime|x", TARN_INVALID_ARGUMENT, "Invalid JSON struct"},
        {"arr|2|n", TARN_INVALID_ARGUMENT, "Invalid JSON array"},
        {"empty|0|n", TARN_INVALID_ARGUMENT, "Invalid JSON array"},
        {"nums|0|n", TARN_NOT_SUPPORTED, "Unsupported JSON array"},
        {"arr|x|n", TARN_INVALID_ARGUMENT, "Path not found"},
        {"missing", TARN_INVALID_ARGUMENT, "Path not found"},
        {"module|missing", TARN_INVALID_ARGUMENT, "Path not found"},
        {"sub", TARN_INVALID_ARGUMENT, "Path not found"},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.path);
        const char *value = nullptr;
        char errmsg[TARN_ERRMSG_SIZE] = "";
        int r = tarnapiExtractJsonPath(c.path, kDocument.data(), (int)kDocument.size(), 0, &value,
                                       errmsg);
        // Strings count with their quotes and backslashes, since nothing is decoded: "knob\"1" is
        // 9 bytes long. An assertion is needed, as r is used as a length below.
        ASSERT_EQ(r, c.result) << errmsg;
        ASSERT_NE(value, nullptr);
        if (r >= 0) {
            // The value is a pointer into the caller's buffer, not a copy, so it is valid only as
            // long as that buffer. No NUL follows it, which is why the text is built from r bytes.
            EXPECT_GE(value, kDocument.data());
            EXPECT_LE(value + r, kDocument.data() + kDocument.size());
            EXPECT_EQ(std::string(value, (size_t)r), c.text);
        } else {
            // After a failure value is an empty string rather than null.
            EXPECT_STREQ(value, "");
            EXPECT_EQ(prefixOf(errmsg), c.text);
        }
    }
}

TEST(JsonPath, ReadsBehindAnHttpHeaderWhenAsked) {
    // A bare OK line passes as well as a full status line, while 404 is refused although a body
    // follows. A number or string cut off by the end of the data is not returned in part; its path
    // counts as not found.
    struct {
        std::string data;
        int withHeader;
        int result;
        const char *text;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":{\"b\":12}}", 1, 2, "12"},
        {"OK\r\n\r\n{\"a\":{\"b\":12}}", 1, 2, "12"},
        {"HTTP/1.1 404 Not Found\r\n\r\n{}", 1, TARN_IO_ERROR, "Unexpected HTTP return code"},
        {"", 1, TARN_IO_ERROR, "Failed to parse HTTP header"},
        {"HTTP/1.1 200 OK", 1, TARN_IO_ERROR, "Unexpected JSON reply format"},
        {"[{\"a\":1}]", 0, TARN_INVALID_ARGUMENT, "Not a JSON struct"},
        {"{\"a\":{\"b\":1", 0, TARN_INVALID_ARGUMENT, "Path not found"},
        {"{\"a\":{\"b\":\"cut", 0, TARN_INVALID_ARGUMENT, "Path not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        const char *value = nullptr;
        char errmsg[TARN_ERRMSG_SIZE] = "";
        int r = tarnapiExtractJsonPath("a|b", c.data.data(), (int)c.data.size(), c.withHeader,
                                       &value, errmsg);
        ASSERT_EQ(r, c.result) << errmsg;
        if (r >= 0)
            EXPECT_EQ(std::string(value, (size_t)r), c.text);
        else
            EXPECT_EQ(prefixOf(errmsg), c.text);
    }
}

} // namespace
