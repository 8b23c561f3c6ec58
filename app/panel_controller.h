// The panel controller: ties the panel's knobs, button, LEDs and display to the audio output.
// It registers the hub, wires the panel when the library reports its modules (discovery),
// and then, step by step, turns knob and button values into audio changes, draws the screen
// and keeps the heartbeat LED green.
//
// Everything but the audio change handler runs on the thread that calls init and step: the
// library delivers arrivals and values inside step. The change handler runs on the audio
// platform's threads and touches only the two atomic fields it owns.
#pragma once

#include "app/audio_endpoint_directory.h"
#include "app/log.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TarnAnButton;
class TarnColorLedCluster;
class TarnDisplay;
class TarnDisplayLayer;
class TarnModule;
class TarnQuadratureDecoder;

namespace sonvane {

// What the controller reaches beyond the device library; tests replace them.
struct PanelEnvironment {
    using AudioFactory = std::function<std::unique_ptr<AudioEndpointDirectory>(
        AudioEndpointDirectory::ChangeHandler onChange)>;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<uint64_t()>;

    // The machine's audio service and the system tick.
    static PanelEnvironment system();

    AudioFactory makeAudio;
    Clock now;
};

class PanelController {
  public:
    explicit PanelController(Log &log);
    PanelController(Log &log, PanelEnvironment environment);
    ~PanelController();
    PanelController(const PanelController &) = delete;
    PanelController &operator=(const PanelController &) = delete;

    void init(const std::string &hubAddress);
    // One pass of the run loop; takes about 100 ms. Never throws: a failure of the panel or
    // of the audio platform is logged and the next step goes on.
    void step();
    // Stops the audio directory, then the device library.
    void shutdown();

    const std::string &hubAddress() const { return hubAddress_; }
    // Where the controller's progress and error messages go.
    Log &log() const { return log_; }

    // The library's arrival callback lands here.
    void moduleArrived(TarnModule *module);
    // The value handlers; each may raise a failure of the audio platform or of the value
    // text, which step reports.
    void knob1Changed(TarnQuadratureDecoder *decoder, const std::string &value);
    void knob2Changed(TarnQuadratureDecoder *decoder, const std::string &value);
    void buttonChanged(TarnAnButton *button, const std::string &value);
    // The audio directory's change handler, with its change kind.
    void audioChanged(int kind);

    void render();
    void startHeartbeat();
    void refreshHeartbeat();

    // 0 created, 1 initialised (hub registered), 2 running (panel found and wired).
    int state = 0;
    TarnDisplay *display = nullptr;
    TarnDisplayLayer *frontLayer = nullptr;
    TarnDisplayLayer *backLayer = nullptr;
    TarnColorLedCluster *leds = nullptr;
    std::atomic<bool> needsRedraw{true};
    std::atomic<uint64_t> volumeShownSince{0};
    uint64_t ledRefreshedAt = 0;
    uint64_t lastRenderAt = 0;
    // Declared last so that it goes first: its notification threads call back into us.
    std::unique_ptr<AudioEndpointDirectory> audio;

  private:
    void discover(TarnModule *module);
    void rearrive();
    // Logs a failure that reached the step, unless it is the one logged last.
    void reportFailure(const std::string &text);

    Log &log_;
    PanelEnvironment environment_;
    std::string hubAddress_;
    std::string lastFailure_;
    bool failedThisStep_ = false;
};

// The one controller of the process, for the library's arrival callback (a plain function).
extern PanelController *currentController;

} // namespace sonvane
