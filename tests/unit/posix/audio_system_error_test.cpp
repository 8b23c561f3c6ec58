#include "app/audio_com_error.h"
#include "app/posix/audio_pulse_result.h"

#include <gtest/gtest.h>

#include <pulse/def.h>

using namespace sonvane;

namespace {

// Without a system message table, the Pulse client's errors keep their own texts and the
// common codes get the texts Windows users know.
TEST(AudioSystemErrorText, PulseErrorsAndCommonCodesHaveTexts) {
    const struct {
        AudioResult code;
        const char *text;
    } cases[] = {
        {audioResultFromPulse(PA_ERR_NOENTITY), "No such entity"},
        {audioResultFromPulse(PA_ERR_CONNECTIONREFUSED), "Connection refused"},
        {kAudioErrorInvalidArg, "The parameter is incorrect."},
        {kAudioErrorNotFound, "Element not found."},
        {audioResultFromBits(0x80040201u), "IDispatch error #1"},
        {audioResultFromBits(0x80040200u), "Unknown error 0x80040200"},
        {audioResultFromPulse(0xFFF), "Unknown error 0x85010FFF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(comErrorText(c.code, audioSystemErrorText(c.code)), c.text);
}

} // namespace
