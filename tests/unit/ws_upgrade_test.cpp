/*
 * Checks the calculations behind the WebSocket upgrade, without a connection: Base64, the random
 * key, the test of the hub's accept value and the delays between attempts. Key and accept value
 * belong together, since the answer is derived from the key that was sent. Published vectors fix
 * the results where they are determined; the random key is checked for its form.
 */
#include "tests/unit/tarnapi_fixture.h"

#include "transport/tarnws.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(WsUpgrade, Base64OfTheRfc4648Vectors) {
    const char *const cases[][2] = {{"", ""},
                                    {"f", "Zg=="},
                                    {"fo", "Zm8="},
                                    {"foo", "Zm9v"},
                                    {"foob", "Zm9vYg=="},
                                    {"fooba", "Zm9vYmE="},
                                    {"foobar", "Zm9vYmFy"}};
    for (auto &c : cases) {
        // The longest result has 8 characters plus the terminating zero, which the returned length
        // leaves out.
        char out[16];
        int n = tarnWsBase64((const uint8_t *)c[0], (int)strlen(c[0]), out);
        EXPECT_STREQ(out, c[1]);
        EXPECT_EQ(n, (int)strlen(c[1]));
    }
}

class WsAccept : public tarntest::CoreTest {};

// The comparison is exact: missing padding, a trailing space or one letter in the other case is
// enough to fail.
TEST_F(WsAccept, TheAcceptValueIsTheRfc6455AnswerToTheKey) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    struct {
        std::string value;
        bool matches;
    } cases[] = {
        {"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", true},
        {"s3pPLMBiTxaQ9kYGzzhZRbK+xOo", false},
        {"s3pPLMBiTxaQ9kYGzzhZRbK+xOo= ", false},
        {"S3pPLMBiTxaQ9kYGzzhZRbK+xOo=", false},
        {"", false},
        {std::string(80, 'A'), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(
            tarnWsCheckAccept(c.value.data(), (int)c.value.size(), key.data(), (int)key.size()),
            c.matches);
    }
    EXPECT_EQ(tarntest::LogCapture::count("Bad WebSocket header (80)\n"), 1);
}

TEST(WsUpgrade, TheKeyIs24Base64CharactersOf16RandomisedBytes) {
    std::set<std::string> keys;
    const char line[] = "GET /not.byn";
    for (int i = 0; i < 8; i++) {
        char key[TARN_WS_KEY_SIZE];
        ASSERT_EQ(tarnWsMakeKey(line, (int)sizeof line - 1, key), 24);
        EXPECT_EQ(strlen(key), 24u);
        // 16 bytes are five groups of three and one byte over, which gives 22 digits and two
        // padding signs.
        EXPECT_EQ(std::string(key + 22), "==");
        keys.insert(key);
    }
    EXPECT_GT(keys.size(), 1u);
}

// The count starts at 1. The fifth delay reaches 8000 ms, and the sixth would be 16000 without the
// cap.
TEST(WsUpgrade, RetryDelaysDoubleUpTo8Seconds) {
    const uint32_t expected[] = {500, 1000, 2000, 4000, 8000, 8000, 8000};
    for (int n = 1; n <= 7; n++) EXPECT_EQ(tarnWsRetryDelay(n), expected[n - 1]) << n;
}

} // namespace
