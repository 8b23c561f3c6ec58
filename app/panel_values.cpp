/*
 * Parses a knob's text into a count of detents, applies such a count to a ring position or a
 * volume level, and prepares the name and bar for the screen. The functions share no state, and
 * only the parser throws by its own checks.
 */
#include "app/panel_values.h"

#include <cctype>
#include <limits>
#include <stdexcept>

namespace sonvane {

namespace {

constexpr double kVolumeStep = 0.05;

} // namespace

int32_t knobDelta(const std::string &value) {
    size_t at = 0;
    while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
    bool negative = false;
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) negative = value[at++] == '-';
    if (at == value.size() || !std::isdigit(static_cast<unsigned char>(value[at])))
        throw std::invalid_argument("knob value \"" + value + "\" is not a number");
    int64_t magnitude = 0;
    // The negative side reaches one further: "-2147483648" passes, "2147483648" raises
    // out_of_range. Checking after each digit also stops long input before 64 bits overflow.
    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min())
                                   : int64_t(std::numeric_limits<int32_t>::max());
    for (; at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])); ++at) {
        magnitude = magnitude * 10 + (value[at] - '0');
        if (magnitude > limit)
            throw std::out_of_range("knob value \"" + value + "\" is out of range");
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int32_t rotatedPosition(int32_t position, int32_t delta, int32_t count) {
    // The remainder taken in 64 bits, instead of adding the count until the delta is no
    // longer negative, which a far-off value would make loop for seconds.
    int64_t moved = (int64_t(position) + int64_t(delta)) % count;
    // A C++ remainder keeps the dividend's sign: position 0, delta -1, count 3 gives -1, which
    // becomes 2. The count must be above zero.
    if (moved < 0) moved += count;
    return static_cast<int32_t>(moved);
}

float steppedVolume(float level, int32_t delta) {
    float next = level + static_cast<float>(delta * kVolumeStep);
    if (!(next >= 0.0f)) return 0.0f; // also a level that is not a number
    if (next > 1.0f) return 1.0f;
    return next;
}

NameLines splitEndpointName(const std::string &name) {
    size_t open = name.find('(');
    // "Speakers (USB)" gives "Speakers " and "(USB)"; the blank stays on the first line.
    if (open == std::string::npos || open == 0) return {name, ""};
    return {name.substr(0, open), name.substr(open)};
}

// Level 0.5 gives x 48. The level is not clamped here.
int32_t volumeBarEnd(float level) {
    return static_cast<int32_t>(level * 50.0f + 23.0f);
}

} // namespace sonvane
