// The screen: the default output's name on two lines, with either a volume bar for a while
// after a volume change or a mute symbol while muted. Drawn on the hidden layer, then
// swapped in, so that the screen never shows a half-drawn picture.
#include "app/panel_controller.h"
#include "app/panel_values.h"

#include "app/audio_text.h"
#include "functions/tarndisplay.h"

#include <exception>
#include <stdexcept>
#include <vector>

namespace sonvane {

namespace {

constexpr uint64_t kRenderIntervalMs = 100;
constexpr uint64_t kVolumeBarMs = 5000;
constexpr int32_t kBlack = 0x000000;
constexpr int32_t kWhite = 0xFFFFFF;
constexpr int32_t kAlignment = 3;

void drawMuteSymbol(TarnDisplayLayer &layer) {
    layer.setPenColor(kBlack);
    layer.fillRect(80, 0, 95, 15);
    layer.setPenColor(kWhite);
    // A loudspeaker...
    layer.moveTo(84, 5);
    layer.lineTo(87, 5);
    layer.lineTo(90, 2);
    layer.lineTo(90, 13);
    layer.lineTo(87, 10);
    layer.lineTo(84, 10);
    layer.lineTo(84, 5);
    // ...struck through.
    layer.moveTo(80, 0);
    layer.lineTo(95, 15);
}

} // namespace

void PanelController::render() {
    const uint64_t now = environment_.now();
    if (now - lastRenderAt < kRenderIntervalMs) return;
    if (!audio || !display || !backLayer) return;

    std::vector<AudioEndpoint> endpoints = audio->endpoints();
    int32_t position = -1;
    for (size_t i = 0; i < endpoints.size(); ++i) {
        if (endpoints[i].isDefault) {
            position = static_cast<int32_t>(i);
            break;
        }
    }
    const bool muted = audio->defaultEndpointVolume().getMute();
    const uint64_t shownSince = volumeShownSince;
    if (shownSince != 0 && now - shownSince > kVolumeBarMs && !muted) {
        volumeShownSince = 0;
        needsRedraw = true;
    }
    if (!needsRedraw) return;
    // Cleared before drawing: a change reported while we draw asks for another picture.
    needsRedraw = false;

    try {
        if (position < 0) throw std::out_of_range("invalid endpoint index");
        NameLines lines =
            splitEndpointName(audioTextToUtf8(endpoints[size_t(position)].friendlyName));
        TarnDisplayLayer &layer = *backLayer;
        layer.clear();
        layer.drawText(0, 8, kAlignment, lines.first);
        if (volumeShownSince == 0 || muted) {
            layer.drawText(0, 16, kAlignment, lines.second);
            if (muted) {
                volumeShownSince = now;
                drawMuteSymbol(layer);
            }
        } else {
            float level = audio->defaultEndpointVolume().getMasterVolumeLevelScalar();
            layer.drawRect(23, 10, 73, 15);
            layer.fillRect(23, 10, volumeBarEnd(level), 15);
        }
        display->swapLayers(1, 2);
    } catch (const std::exception &) {
        // The screen keeps its previous picture until the next change.
    }
    lastRenderAt = now;
}

} // namespace sonvane
