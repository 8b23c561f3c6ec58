// Texts for audio platform result codes, and the failure the audio directory raises.
#pragma once

#include "app/audio_platform.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace sonvane {

// The text for a result code, given the system's own text for it (or none): the system's
// text without its line end, else the interface-range "IDispatch error #n" or
// "Unknown error 0x..." fallbacks. UTF-8.
std::string comErrorText(AudioResult code, const std::optional<std::u16string> &systemText);

// The operating system's message table: FormatMessageW on Windows; elsewhere the texts of
// the common codes and those of the PulseAudio client.
std::optional<std::u16string> audioSystemErrorText(AudioResult code);

// A failed platform call; what() is comErrorText of the code.
class AudioPlatformError : public std::runtime_error {
  public:
    AudioPlatformError(AudioResult code, const std::string &text)
        : std::runtime_error(text), code_(code) {}
    AudioResult code() const { return code_; }

  private:
    AudioResult code_;
};

} // namespace sonvane
