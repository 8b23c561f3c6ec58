// The arithmetic behind the knobs and the screen, apart from the devices that feed it.
#pragma once

#include <cstdint>
#include <string>

namespace sonvane {

// A knob's value text as a signed decimal count of detents: leading blanks and a sign are
// allowed and the number ends at the first non-digit. Raises std::invalid_argument when the
// text holds no number and std::out_of_range when it does not fit 32 bits.
int32_t knobDelta(const std::string &value);

// The position `delta` steps away from `position` in a ring of `count` entries, either way.
int32_t rotatedPosition(int32_t position, int32_t delta, int32_t count);

// The volume level `delta` detents of 5 % away from `level`, kept within 0.0 .. 1.0.
float steppedVolume(float level, int32_t delta);

// A name on the screen's two lines: split before its first "(" unless that opens the name.
struct NameLines {
    std::string first;
    std::string second;
};
NameLines splitEndpointName(const std::string &name);

// The right end of the volume bar, 50 pixels from x 23 at full volume.
int32_t volumeBarEnd(float level);

} // namespace sonvane
