/*
 * Checks that tarnFormatError returns the code it was given and fills the buffer with the custom
 * text or, without one, the text for the code, followed by "(tag:line)" when a tag is given.
 */
#include "core/tarnerror.h"

#include <gtest/gtest.h>

#include <string>

TEST(TarnFormatError, WritesTextTagAndLine) {
    struct Case {
        int code;
        const char *text;
        const char *tag;
        int line;
        const char *expected;
    } cases[] = {
        {-99, nullptr, nullptr, 0, "Unknown error"},
        {-99, nullptr, "tarnapi", 12, "Unknown error (tarnapi:12)"},
        {TARN_NOT_INITIALIZED, nullptr, "tarnapi", 7, "API not initialized (tarnapi:7)"},
        {TARN_FILE_NOT_FOUND, nullptr, nullptr, 0, "File is not found"},
        {TARN_IO_ERROR, "Unable to start Windows Socket", "tarntcp", 3,
         "Unable to start Windows Socket (tarntcp:3)"},
        {1, nullptr, nullptr, 0, "Unknown error"},
    };
    for (const Case &c : cases) {
        char errmsg[TARN_ERRMSG_SIZE] = "";
        EXPECT_EQ(tarnFormatError(c.code, errmsg, c.text, c.tag, c.line), c.code);
        EXPECT_STREQ(errmsg, c.expected);
    }
    // A null buffer is allowed: nothing is written and the code still comes back.
    EXPECT_EQ(tarnFormatError(TARN_TIMEOUT, nullptr, nullptr, "tarnapi", 1), TARN_TIMEOUT);
}

TEST(TarnFormatError, CutsLongTextTo255Characters) {
    std::string longText(400, 'x');
    char errmsg[TARN_ERRMSG_SIZE + 8];
    // The eight spare bytes are filled with '#' so that a write past TARN_ERRMSG_SIZE shows: 400
    // characters go in, 255 and the NUL fit, and the next byte must still be '#'.
    std::string(sizeof errmsg, '#').copy(errmsg, sizeof errmsg);
    tarnFormatError(TARN_IO_ERROR, errmsg, longText.c_str(), "tarntcp", 1);
    EXPECT_EQ(std::string(errmsg).size(), 255u);
    EXPECT_EQ(errmsg[TARN_ERRMSG_SIZE], '#');
}
