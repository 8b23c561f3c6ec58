/*
 * Checks the conversion between UTF-16 and UTF-8: sound text must come through unchanged in both
 * directions, and damaged text must come out with U+FFFD in place of the bad parts.
 */
#include "app/audio_text.h"

#include <gtest/gtest.h>

using namespace sonvane;

namespace {

TEST(AudioText, ConvertsBetweenUtf16AndUtf8) {
    const struct {
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {u"Speakers (USB Audio)", "Speakers (USB Audio)"},
        {u"Kopfh\u00f6rer", "Kopfh\xc3\xb6rer"},
        {u"\u30b9\u30d4\u30fc\u30ab\u30fc",
         "\xe3\x82\xb9\xe3\x83\x94\xe3\x83\xbc\xe3\x82\xab\xe3\x83\xbc"},
        {u"\U0001F50A", "\xf0\x9f\x94\x8a"},
        {u"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(audioTextToUtf8(c.units), c.bytes);
        EXPECT_EQ(audioTextFromUtf8(c.bytes), c.units);
    }
}

TEST(AudioText, DamagedInputBecomesReplacementCharacters) {
    // A high surrogate without its low half becomes U+FFFD, and the b after it is kept. The
    // literal is split because the hex escape would take the b as another digit.
    EXPECT_EQ(audioTextToUtf8(std::u16string(u"a") + char16_t(0xD83D) + u"b"), "a\xef\xbf\xbd"
                                                                               "b");
    EXPECT_EQ(audioTextToUtf8(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd");
    const struct {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"a\xff"
         "b",
         u"a\uFFFDb"},
        {"\xc3", u"\uFFFD"},                     // cut short
        {"\xc0\xaf", u"\uFFFD\uFFFD"},           // overlong
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
        {"\xe3\x82"
         "x",
         u"\uFFFD\uFFFDx"},
    };
    // The number of replacements counts: the cut-off e3 82 before x gives two, one per byte.
    for (const auto &c : cases) EXPECT_EQ(audioTextFromUtf8(c.bytes), c.units) << c.bytes;
}

} // namespace
