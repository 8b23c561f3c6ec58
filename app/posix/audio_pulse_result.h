// PulseAudio error numbers carried as result codes of the audio platform, in a facility of
// their own so that their texts can be found again.
#pragma once

#include "app/audio_platform.h"

namespace sonvane {

inline constexpr std::uint32_t kAudioPulseFacility = 0x501;

inline AudioResult audioResultFromPulse(int error) {
    return audioResultFromBits(0x80000000u | (kAudioPulseFacility << 16) |
                               (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

// The PulseAudio error number of a code made by audioResultFromPulse, or -1.
inline int pulseErrorOfResult(AudioResult code) {
    auto bits = static_cast<std::uint32_t>(code);
    if ((bits & 0xFFFF0000u) != (0x80000000u | (kAudioPulseFacility << 16))) return -1;
    return static_cast<int>(bits & 0xFFFFu);
}

} // namespace sonvane
