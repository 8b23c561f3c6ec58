#include "app/panel_controller.h"

#include "platform/thread.h"

namespace sonvane {

namespace {

constexpr unsigned kEventWaitMs = 100;

} // namespace

PanelController *currentController = nullptr;

PanelController::PanelController(Log &log) : log_(log) {
    currentController = this;
}

PanelController::~PanelController() {
    if (currentController == this) currentController = nullptr;
}

void PanelController::init(const std::string &hubAddress) {
    // Registering the hub needs the device library; until it is there the controller only
    // keeps the address and stays in state 0, so nothing reports a hub it never reached.
    hubAddress_ = hubAddress;
}

void PanelController::step() {
    // Stands for the library's event wait, so that both run loops keep their pace.
    tarnSleepMs(kEventWaitMs);
}

void PanelController::shutdown() {}

} // namespace sonvane
