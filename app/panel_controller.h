// The panel controller: ties the panel's knobs, button, LEDs and display to the audio output.
// This is its shell as the run loops need it: construction, init and the paced step. Hub
// registration, discovery and the panel's devices come with the object layer.
#pragma once

#include "app/log.h"

#include <cstdint>
#include <string>

namespace sonvane {

class PanelController {
  public:
    explicit PanelController(Log &log);
    ~PanelController();
    PanelController(const PanelController &) = delete;
    PanelController &operator=(const PanelController &) = delete;

    void init(const std::string &hubAddress);
    // One pass of the run loop; takes about 100 ms.
    void step();
    void shutdown();

    const std::string &hubAddress() const { return hubAddress_; }
    // Where the controller's progress and error messages go.
    Log &log() const { return log_; }

    // 0 created, 1 initialised (hub registered), 2 running (panel found and wired).
    int state = 0;
    bool needsRedraw = true;
    uint64_t volumeShownSince = 0;
    uint64_t ledRefreshedAt = 0;
    uint64_t lastRenderAt = 0;

  private:
    Log &log_;
    std::string hubAddress_;
};

// The one controller of the process, for the library's arrival callback (a plain function).
extern PanelController *currentController;

} // namespace sonvane
