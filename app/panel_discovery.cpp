// Discovery: recognising the hub, finding the panel's two modules through the hub's port
// names, checking and preparing their functions, and wiring the audio directory and the
// value callbacks. Also the lighter handling of any arrival once the panel runs.
#include "app/panel_controller.h"

#include "app/audio_text.h"
#include "functions/tarnanbutton.h"
#include "functions/tarncolorledcluster.h"
#include "functions/tarndisplay.h"
#include "functions/tarnhubport.h"
#include "functions/tarnquadraturedecoder.h"
#include "objects/tarnmodule.h"

#include <exception>
#include <stdexcept>
#include <vector>

namespace sonvane {

namespace {

constexpr const char *kKnobPrefix = "TKNDCK01";
constexpr const char *kDisplayPrefix = "TSCRN016";
constexpr size_t kPrefixLength = 8;
constexpr const char *kWiringHint =
    ", device must be configured with 2 quadrature decoders and 8 anbuttons";
constexpr int32_t kAlarmRed = 0x400000;

bool isHub(TarnModule *module) {
    int32_t count = module->countFunctions();
    for (int32_t i = 0; i < count; ++i)
        if (module->functionTypeAt(i) == "Network") return true;
    return false;
}

bool hasPrefix(const std::string &name, const char *prefix) {
    return name.size() >= kPrefixLength && name.compare(0, kPrefixLength, prefix) == 0;
}

// The value callbacks find the controller through the function's user data, set at
// discovery, so that they stay in force when a module goes and comes back.
template <typename Function> PanelController *ownerOf(Function *function) {
    return static_cast<PanelController *>(function->userData);
}

void knob1Callback(TarnQuadratureDecoder *decoder, const std::string &value) {
    if (PanelController *owner = ownerOf(decoder)) owner->knob1Changed(decoder, value);
}

void knob2Callback(TarnQuadratureDecoder *decoder, const std::string &value) {
    if (PanelController *owner = ownerOf(decoder)) owner->knob2Changed(decoder, value);
}

void buttonCallback(TarnAnButton *button, const std::string &value) {
    if (PanelController *owner = ownerOf(button)) owner->buttonChanged(button, value);
}

// Runs a part of the wiring; a failure leaves with the part's name in front of its text.
template <typename Work> void wiring(const std::string &part, Work work) {
    try {
        work();
    } catch (const std::exception &e) {
        throw std::runtime_error(part + ": " + e.what());
    }
}

} // namespace

void PanelController::discover(TarnModule *module) {
    if (!isHub(module)) return;

    const std::string hubSerial = module->serial();
    std::vector<std::string> portNames;
    try {
        for (const char *port : {".hubPort1", ".hubPort2", ".hubPort3"})
            portNames.push_back(TarnHubPort::find(hubSerial + port)->logicalName());
    } catch (const std::exception &) {
        log_.logLine("No hub port found on " + module->displayName());
        return;
    }
    log_.logLine("found hub" + module->displayName());

    std::string knobSerial, displaySerial;
    for (const std::string &name : portNames) {
        if (hasPrefix(name, kKnobPrefix)) knobSerial = name;
        if (hasPrefix(name, kDisplayPrefix)) displaySerial = name;
    }
    if (knobSerial.empty()) {
        log_.logLine("No Tarn-KnobDeck found on hub " + module->displayName());
        return;
    }
    if (displaySerial.empty()) {
        log_.logLine("No Tarn-TinyScreen found on hub " + module->displayName());
        return;
    }
    log_.logLine("found Tarn-tinyScreen : " + displaySerial);
    log_.logLine("found Tarn-KnobDeck : " + knobSerial);

    TarnQuadratureDecoder *knob1 = nullptr;
    try {
        knob1 = TarnQuadratureDecoder::find(knobSerial + ".quadratureDecoder1");
    } catch (const std::exception &) {
        log_.logLine("No quadratureDecoder found on  " + knobSerial + kWiringHint);
        return;
    }
    if (!knob1->isOnline()) {
        log_.logLine("No  quadratureDecoder1 found on  " + knobSerial + kWiringHint);
        return;
    }
    TarnQuadratureDecoder *knob2 = TarnQuadratureDecoder::find(knobSerial + ".quadratureDecoder2");
    if (!knob2->isOnline()) {
        log_.logLine("No  quadratureDecoder2 found on  " + knobSerial + kWiringHint);
        return;
    }
    knob1->setCurrentValue(0);
    knob2->setCurrentValue(0);

    TarnAnButton *button = nullptr;
    try {
        button = TarnAnButton::find(knobSerial + ".anButton8");
    } catch (const std::exception &) {
        log_.logLine("No anButton found on  " + knobSerial + kWiringHint);
        return;
    }
    if (!button->isOnline()) {
        log_.logLine("No  anButton8 found on  " + knobSerial + kWiringHint);
        return;
    }

    display = TarnDisplay::find(displaySerial + ".display");
    if (!display->isOnline()) {
        log_.logLine("strange, display is offline although is was detected a tad before");
        return;
    }
    // From here on a failure (a module that went away, a refused write, no audio service)
    // leaves through the step, which logs it; the next hub arrival starts over.
    wiring("display " + displaySerial + ".display", [&] {
        display->resetDisplay();
        frontLayer = display->layer(1);
        backLayer = display->layer(2);
        backLayer->hide();
    });

    const std::string ledsName = knobSerial + ".colorLedCluster";
    leds = TarnColorLedCluster::find(ledsName);
    wiring("LED cluster " + ledsName, [&] {
        leds->setActiveLedCount(2);
        leds->setLedType(2);
        // A colour that cannot be read counts as different: writing it once more costs a
        // flash write, leaving it unset would leave the LED dark at power-on.
        std::vector<int32_t> powerOn = leds->readPowerOnColors(1, 1);
        if (powerOn.empty() || powerOn[0] != kAlarmRed) {
            leds->setPowerOnColor(1, 1, kAlarmRed);
            if (TarnModule *knobModule = leds->ownerModule()) knobModule->saveSettings();
        }
    });
    startHeartbeat();

    wiring("audio endpoints", [&] {
        audio.reset();
        audio = environment_.makeAudio([this](int kind) { audioChanged(kind); });
    });

    // All three are touched on this thread only (discovery and value delivery both run
    // inside step), so the functions' own locks are not needed here.
    knob1->userData = this;
    knob2->userData = this;
    button->userData = this;
    knob1->setValueCallback(knob1Callback);
    knob2->setValueCallback(knob2Callback);
    button->setValueCallback(buttonCallback);

    log_.logLine("Audio Endpoints list:");
    std::vector<AudioEndpoint> endpoints = audio->endpoints();
    for (size_t k = 0; k < endpoints.size(); ++k)
        log_.logLine(" " + std::to_string(k + 1) + "-" +
                     audioTextToUtf8(endpoints[k].friendlyName));

    lastRenderAt = 0;
    needsRedraw = true;
    log_.logLine("All set, now running...");
    state = 2;
}

void PanelController::rearrive() {
    try {
        if (backLayer) backLayer->hide();
    } catch (const std::exception &) {
    }
    try {
        startHeartbeat();
    } catch (const std::exception &) {
    }
    ledRefreshedAt = 0;
    volumeShownSince = 0;
    lastRenderAt = 0;
    needsRedraw = true;
}

} // namespace sonvane
