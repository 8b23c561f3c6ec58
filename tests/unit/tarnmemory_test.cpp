/*
 * Drives the bounded copy, append and format functions with sizes that fit and sizes that do not,
 * and checks the return value, the text left behind and the bytes past the destination. Table rows
 * carry closures that runCases calls on its own buffer; null destinations, a null format and an
 * unterminated destination are tried directly after the tables. A refused call must log one panic,
 * so the captured log is cleared before each count.
 */
#include "core/tarnmemory.h"

#include "tarnapi_fixture.h"

#include <cstring>
#include <functional>

using tarntest::CoreTest;
using tarntest::LogCapture;

namespace {

// No row may hand over a size above kBuffer + 8, or the call could write outside the buffer of
// runCases; the largest used is 16.
const size_t kBuffer = 16;
const char kCanary = '#';

struct Case {
    const char *what;
    const char *initial; // destination before the call (null: canaries only)
    size_t size;         // destination size handed to the function
    // Holds the source arguments and receives the destination when it runs, so a table can be
    // built before any buffer exists.
    std::function<int(char *dst, size_t size)> call;
    int result;
    const char *expected; // destination afterwards (null: unchanged canaries)
    bool panics;
};

// Runs each case on a destination followed by canaries: nothing at or past the size handed
// to the function may change.
void runCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[kBuffer + 8];
        memset(buffer, kCanary, sizeof buffer);
        // The terminator is copied too: append needs it to find the end of the old text.
        if (c.initial) memcpy(buffer, c.initial, strlen(c.initial) + 1);
        char before[sizeof buffer];
        memcpy(before, buffer, sizeof buffer);
        LogCapture::clear();
        EXPECT_EQ(c.call(buffer, c.size), c.result);
        // Rows of size 0 leave no terminator in the buffer, so a string comparison there would run
        // off its end.
        if (c.expected) {
            EXPECT_STREQ(buffer, c.expected);
        }
        // With size 4 this compares bytes 4 to 23, with size 0 the whole buffer.
        for (size_t i = c.size; i < sizeof buffer; i++) ASSERT_EQ(buffer[i], before[i]) << i;
        EXPECT_EQ(LogCapture::count("TARNPANIC:tarnmemory:"), c.panics ? 1 : 0);
    }
}

// A va_list can only be started inside a variadic function, so this wrapper is what lets a test
// pass tarnFormatV a null format.
int formatWithoutFormat(char *dst, size_t size, ...) {
    va_list args;
    va_start(args, size);
    int result = tarnFormatV(dst, size, nullptr, args);
    va_end(args);
    return result;
}

} // namespace

class TarnBoundedStrings : public CoreTest {};

// A text that does not fit is dropped whole: "abc" needs 4 bytes, so size 3 leaves an empty
// string, while a null source leaves the old text.
TEST_F(TarnBoundedStrings, StrCopyNeverWritesPastTheDestination) {
    const char unterminated[3] = {'x', 'y', 'z'};
    auto copy = [](const char *src, size_t maxLen) {
        return [=](char *dst, size_t size) { return tarnStrCopy(dst, size, src, maxLen); };
    };
    runCases({
        {"fits", nullptr, 8, copy("abc", 100), 0, "abc", false},
        {"exact fit", nullptr, 4, copy("abc", 100), 0, "abc", false},
        {"one too short", nullptr, 3, copy("abc", 100), TARN_INVALID_ARGUMENT, "", true},
        {"much too long", nullptr, 4, copy("abcdef", 100), TARN_INVALID_ARGUMENT, "", true},
        {"cut by maxLen", nullptr, 4, copy("abcdef", 3), 0, "abc", false},
        {"maxLen 0", nullptr, 4, copy("abcdef", 0), 0, "", false},
        {"source read no further than maxLen", nullptr, 8, copy(unterminated, 3), 0, "xyz", false},
        {"size 0", nullptr, 0, copy("abc", 100), TARN_INVALID_ARGUMENT, nullptr, true},
        {"null source", "keep", 8, copy(nullptr, 100), TARN_INVALID_ARGUMENT, "keep", true},
    });
    LogCapture::clear();
    EXPECT_EQ(tarnStrCopy(nullptr, 8, "abc", 3), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(LogCapture::count("TARNPANIC:tarnmemory:"), 1);
}

// Unlike a copy, an append that does not fit keeps the old text: "ab" plus "cd" needs 5 bytes, so
// size 4 leaves "ab".
TEST_F(TarnBoundedStrings, StrAppendNeverWritesPastTheDestination) {
    auto append = [](const char *src, size_t maxLen) {
        return [=](char *dst, size_t size) { return tarnStrAppend(dst, size, src, maxLen); };
    };
    runCases({
        {"fits", "ab", 8, append("cd", 100), 0, "abcd", false},
        {"exact fit", "ab", 5, append("cd", 100), 0, "abcd", false},
        {"one too short keeps the old text", "ab", 4, append("cd", 100), TARN_INVALID_ARGUMENT,
         "ab", true},
        {"cut by maxLen", "ab", 8, append("cdef", 2), 0, "abcd", false},
        {"onto an empty text", "", 3, append("xy", 100), 0, "xy", false},
        {"full destination", "abc", 4, append("", 100), 0, "abc", false},
        {"null source", "ab", 8, append(nullptr, 100), TARN_INVALID_ARGUMENT, "ab", true},
    });
    // A destination with no terminator inside its size is refused untouched.
    char unterminated[8];
    memset(unterminated, 'z', sizeof unterminated);
    LogCapture::clear();
    EXPECT_EQ(tarnStrAppend(unterminated, 4, "a", 1), TARN_INVALID_ARGUMENT);
    // Compared by length, since the array holds no terminator.
    EXPECT_EQ(std::string(unterminated, sizeof unterminated), std::string(8, 'z'));
    EXPECT_EQ(tarnStrAppend(unterminated, 0, "a", 1), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(tarnStrAppend(nullptr, 8, "a", 1), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(LogCapture::count("TARNPANIC:tarnmemory:"), 3);
}

// Success returns the length without the terminator: "12-ab" gives 5 and needs 6 bytes. With 5
// bytes the call fails, yet the cut text "12-a" stays, terminated.
TEST_F(TarnBoundedStrings, FormatTreatsTruncationAsMisuse) {
    auto format = [](const char *fmt, int number, const char *text) {
        return [=](char *dst, size_t size) { return tarnFormat(dst, size, fmt, number, text); };
    };
    runCases({
        {"fits", nullptr, 16, format("%d-%s", 12, "ab"), 5, "12-ab", false},
        {"exact fit", nullptr, 6, format("%d-%s", 12, "ab"), 5, "12-ab", false},
        {"one too short keeps the cut text", nullptr, 5, format("%d-%s", 12, "ab"),
         TARN_INVALID_ARGUMENT, "12-a", true},
        {"far too short", nullptr, 2, format("%d-%s", 12345, "abcdef"), TARN_INVALID_ARGUMENT, "1",
         true},
        {"padding", nullptr, 16, format("[% 4d]%s", 7, ""), 6, "[   7]", false},
        {"size 0", nullptr, 0, format("%d%s", 1, ""), TARN_INVALID_ARGUMENT, nullptr, true},
    });
    LogCapture::clear();
    char buffer[4];
    EXPECT_EQ(tarnFormat(nullptr, 8, "%d", 1), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(formatWithoutFormat(buffer, sizeof buffer), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(LogCapture::count("TARNPANIC:tarnmemory:"), 2);
}
