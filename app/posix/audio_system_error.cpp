// Without a system message table, the codes this program meets get the texts Windows gives
// them, and the PulseAudio client's own errors the client library's texts.
#include "app/audio_com_error.h"

#include "app/audio_text.h"
#include "app/posix/audio_pulse_result.h"

#include <pulse/error.h>

namespace sonvane {

namespace {

struct KnownText {
    AudioResult code;
    const char *text;
};

const KnownText kKnownTexts[] = {
    {kAudioErrorNotImplemented, "Not implemented"},
    {kAudioErrorNoInterface, "No such interface supported"},
    {kAudioErrorPointer, "Invalid pointer"},
    {kAudioErrorFail, "Unspecified error"},
    {kAudioErrorOutOfMemory,
     "Not enough memory resources are available to complete this operation."},
    {kAudioErrorInvalidArg, "The parameter is incorrect."},
    {kAudioErrorInsufficientBuffer, "The data area passed to a system call is too small."},
    {kAudioErrorNotFound, "Element not found."},
    {kAudioErrorTimeout, "This operation returned because the timeout period expired."},
    {kAudioErrorClassNotRegistered, "Class not registered"},
};

} // namespace

std::optional<std::u16string> audioSystemErrorText(AudioResult code) {
    int pulseError = pulseErrorOfResult(code);
    if (pulseError >= 0) {
        const char *text = pa_strerror(pulseError);
        if (text != nullptr) return audioTextFromUtf8(text);
        return std::nullopt;
    }
    for (const KnownText &known : kKnownTexts)
        if (known.code == code) return audioTextFromUtf8(known.text);
    return std::nullopt;
}

} // namespace sonvane
