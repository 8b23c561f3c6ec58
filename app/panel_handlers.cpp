// What the knobs and the button do to the audio output, and how audio changes reach the
// screen.
#include "app/panel_controller.h"
#include "app/panel_values.h"

#include "functions/tarnanbutton.h"
#include "functions/tarnquadraturedecoder.h"

#include <vector>

namespace sonvane {

namespace {

constexpr const char *kMuteTrigger = "15";

} // namespace

void PanelController::knob1Changed(TarnQuadratureDecoder *decoder, const std::string &value) {
    if (!audio) return;
    int32_t delta = knobDelta(value);
    if (delta == 0) return;
    // Back to 0, so that the next value is the movement from now on.
    decoder->setCurrentValue(0);
    std::vector<AudioEndpoint> endpoints = audio->endpoints();
    int32_t count = static_cast<int32_t>(endpoints.size());
    for (int32_t i = 0; i < count; ++i) {
        if (!endpoints[size_t(i)].isDefault) continue;
        // The list and the screen follow when the platform reports the new default.
        audio->setDefaultEndpoint(endpoints[size_t(rotatedPosition(i, delta, count))].id);
        return;
    }
}

void PanelController::knob2Changed(TarnQuadratureDecoder *decoder, const std::string &value) {
    if (!audio) return;
    int32_t delta = knobDelta(value);
    if (delta == 0) return;
    decoder->setCurrentValue(0);
    AudioEndpointVolume volume = audio->defaultEndpointVolume();
    volume.setMasterVolumeLevelScalar(steppedVolume(volume.getMasterVolumeLevelScalar(), delta));
}

void PanelController::buttonChanged(TarnAnButton *, const std::string &value) {
    if (!audio || value != kMuteTrigger) return;
    AudioEndpointVolume volume = audio->defaultEndpointVolume();
    volume.setMute(!volume.getMute());
}

void PanelController::audioChanged(int kind) {
    if (kind == AudioEndpointDirectory::kChangeVolume) volumeShownSince = environment_.now();
    needsRedraw = true;
}

} // namespace sonvane
