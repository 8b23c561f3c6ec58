// The heartbeat LED: green while the program keeps refreshing it, fading to red on its own
// when the refreshes stop, so that a stalled or stopped program shows on the panel.
#include "app/panel_controller.h"

#include "functions/tarncolorledcluster.h"

#include <exception>

namespace sonvane {

namespace {

constexpr uint64_t kRefreshMs = 13500;
constexpr int32_t kGreenMs = 15000;
constexpr int32_t kFadeMs = 1000;
constexpr int32_t kGreen = 0x004000;
constexpr int32_t kRed = 0x400000;

// Sequence 0 holds green for the green time, then hands over to sequence 1.
bool sendGreenSequence(TarnColorLedCluster &leds) {
    return leds.resetSequence(0) >= 0 && leds.addRgbStep(0, kGreen, 0) >= 0 &&
           leds.addRgbStep(0, kGreen, kGreenMs) >= 0 && leds.addJump(0, 1) >= 0 &&
           leds.startSequence(0) >= 0;
}

bool linkHeartbeatLed(TarnColorLedCluster &leds) {
    return leds.linkToSequence(1, 1, 0, 0) >= 0;
}

} // namespace

void PanelController::startHeartbeat() {
    if (!leds) return;
    try {
        if (!sendGreenSequence(*leds)) return;
        if (leds->resetSequence(1) < 0 || leds->addRgbStep(1, kRed, kFadeMs) < 0 ||
            leds->startSequence(1) < 0)
            return;
        ledRefreshedAt = environment_.now();
        linkHeartbeatLed(*leds);
    } catch (const std::exception &) {
        // Without the sequences the LED turns red by itself: the panel shows the trouble.
    }
}

void PanelController::refreshHeartbeat() {
    if (state < 2 || !leds) return;
    const uint64_t now = environment_.now();
    if (now - ledRefreshedAt < kRefreshMs) return;
    try {
        if (sendGreenSequence(*leds)) linkHeartbeatLed(*leds);
    } catch (const std::exception &) {
    }
    ledRefreshedAt = now;
}

} // namespace sonvane
