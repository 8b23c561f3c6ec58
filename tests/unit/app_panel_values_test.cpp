// The knob and screen arithmetic: value texts, the ring of endpoints, volume steps, name
// lines and the volume bar.
#include "app/panel_values.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace sonvane;

// Reading stops at the first character that cannot continue the integer, so "7.000" gives 7. The
// lowest value is written as a subtraction because 2147483648 does not fit an int.
TEST(PanelValues, KnobDeltaReadsALeadingSignedNumber) {
    const struct {
        const char *text;
        int32_t delta;
    } cases[] = {{"0", 0},
                 {"1", 1},
                 {"-4", -4},
                 {"  +3", 3},
                 {"12x", 12},
                 {"7.000", 7},
                 {"2147483647", 2147483647},
                 {"-2147483648", -2147483647 - 1}};
    for (const auto &c : cases) EXPECT_EQ(knobDelta(c.text), c.delta) << c.text;
}

// Text without a usable number and a number too large are told apart by exception type. 2147483648
// is just one past the limit, so the check must be against 32 bits even where a wider type is
// parsed.
TEST(PanelValues, KnobDeltaRefusesWhatIsNoNumber) {
    for (const char *text : {"", " ", "-", "abc", "+-1", "x1"})
        EXPECT_THROW(knobDelta(text), std::invalid_argument) << text;
    for (const char *text : {"2147483648", "-2147483649", "99999999999999999999"})
        EXPECT_THROW(knobDelta(text), std::out_of_range) << text;
}

// For position 2 and delta -4 of 3, the sum -2 wraps to 1. In the last row the sum 2147483649
// exceeds 32 bits, so adding in int32_t would overflow.
TEST(PanelValues, RotatedPositionWrapsBothWays) {
    const struct {
        int32_t position, delta, count, expected;
    } cases[] = {{2, 1, 3, 0},
                 {2, -4, 3, 1},
                 {2, 3, 3, 2},
                 {0, -1, 3, 2},
                 {0, 5, 1, 0},
                 {1, -7, 2, 0},
                 {0, -2147483647 - 1, 3, 1},
                 {2, 2147483647, 3, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(rotatedPosition(c.position, c.delta, c.count), c.expected)
            << c.position << " " << c.delta << " " << c.count;
}

// Results are clamped to 0 and 1: 0.98 plus two steps gives 1.0, not 1.08.
TEST(PanelValues, SteppedVolumeMovesFivePercentPerDetentWithinRange) {
    const struct {
        float level;
        int32_t delta;
        float expected;
    } cases[] = {{0.5f, 1, 0.55f}, {0.5f, -2, 0.4f},  {0.98f, 2, 1.0f},        {0.03f, -1, 0.0f},
                 {1.0f, 1, 1.0f},  {0.0f, -20, 0.0f}, {0.2f, 2147483647, 1.0f}};
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(steppedVolume(c.level, c.delta), c.expected) << c.level << " " << c.delta;
}

// An opening parenthesis at the very start does not split, as the first line would be empty. The
// space before the split stays on the first line.
TEST(PanelValues, NameSplitsBeforeItsFirstParenthesis) {
    const struct {
        const char *name, *first, *second;
    } cases[] = {{"Speakers (USB Audio)", "Speakers ", "(USB Audio)"},
                 {"Line Out (2- Dock) (x)", "Line Out ", "(2- Dock) (x)"},
                 {"A(b)", "A", "(b)"},
                 {"(Dock) Line Out", "(Dock) Line Out", ""},
                 {"Headphones", "Headphones", ""},
                 {"", "", ""}};
    for (const auto &c : cases) {
        NameLines lines = splitEndpointName(c.name);
        EXPECT_EQ(lines.first, c.first) << c.name;
        EXPECT_EQ(lines.second, c.second) << c.name;
    }
}

// The ends fit 23 + 50 × level with the fraction dropped: 0.55 gives 50.5, so 50.
TEST(PanelValues, VolumeBarEndsAtTheLevelsShare) {
    const struct {
        float level;
        int32_t end;
    } cases[] = {{0.0f, 23}, {0.5f, 48}, {1.0f, 73}, {0.55f, 50}, {0.019f, 23}};
    for (const auto &c : cases) EXPECT_EQ(volumeBarEnd(c.level), c.end) << c.level;
}
