#include "app/panel_controller.h"

#include "objects/tarnapi.h"
#include "objects/tarnmodule.h"
#include "platform/clock.h"
#include "platform/thread.h"

#include <exception>

namespace sonvane {

namespace {

constexpr int32_t kEventWaitMs = 100;

void arrivalHandler(TarnModule *module) {
    if (currentController) currentController->moduleArrived(module);
}

// The password of a "proto://user:password@host" address, or "".
std::string addressPassword(const std::string &address) {
    size_t scheme = address.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    size_t at = address.find('@', start);
    if (at == std::string::npos) return "";
    size_t colon = address.find(':', start);
    if (colon == std::string::npos || colon > at) return "";
    return address.substr(colon + 1, at - colon - 1);
}

// The text with the password shown as "****" where it stands in an address.
std::string withoutSecret(std::string text, const std::string &secret) {
    if (secret.empty()) return text;
    const std::string shown = ":" + secret + "@";
    for (size_t at = text.find(shown); at != std::string::npos; at = text.find(shown, at + 6))
        text.replace(at, shown.size(), ":****@");
    return text;
}

} // namespace

PanelController *currentController = nullptr;

PanelEnvironment PanelEnvironment::system() {
    PanelEnvironment environment;
    environment.makeAudio = [](AudioEndpointDirectory::ChangeHandler onChange) {
        return std::make_unique<AudioEndpointDirectory>(std::move(onChange));
    };
    environment.now = [] { return tarnSystemTickMs(); };
    return environment;
}

PanelController::PanelController(Log &log) : PanelController(log, PanelEnvironment::system()) {}

PanelController::PanelController(Log &log, PanelEnvironment environment)
    : log_(log), environment_(std::move(environment)) {
    currentController = this;
}

PanelController::~PanelController() {
    if (currentController == this) currentController = nullptr;
}

void PanelController::init(const std::string &hubAddress) {
    hubAddress_ = hubAddress;
    std::string errmsg;
    TarnAPI::initialize(errmsg);
    TarnAPI::setArrivalHandler(arrivalHandler);
    errmsg.clear();
    if (TarnAPI::isInitialized() || TarnAPI::initialize(errmsg) == 0) {
        // The controller waits for arrivals either way; saying why none may come saves a
        // user from staring at a silent console.
        if (TarnAPI::addHub(hubAddress, errmsg) < 0)
            log_.logLine("Cannot register the hub: " +
                         withoutSecret(errmsg, addressPassword(hubAddress)));
    } else {
        log_.logLine("Cannot start the device library: " + errmsg);
    }
    state = 1;
    log_.logLine("init done");
}

void PanelController::step() {
    failedThisStep_ = false;
    // Panel and audio failures surface here: through the library's event delivery from the
    // value and arrival handlers, or from our own heartbeat and render. None of them may end
    // the service, so each is logged and the loop goes on.
    auto guarded = [this](const char *stage, const std::function<void()> &work) {
        try {
            work();
        } catch (const std::exception &e) {
            reportFailure(std::string(stage) + ": " + e.what());
        } catch (...) {
            reportFailure(std::string(stage) + ": unknown failure");
        }
    };
    const uint64_t start = environment_.now();
    bool waited = false;
    guarded("event handling", [&] {
        std::string errmsg;
        waited = TarnAPI::waitAndHandleEvents(kEventWaitMs, errmsg) >= 0;
    });
    // A wait cut short must not turn the loop into a spin.
    const uint64_t elapsed = environment_.now() - start;
    if (!waited && elapsed < uint64_t(kEventWaitMs))
        tarnSleepMs(static_cast<unsigned>(kEventWaitMs - elapsed));
    guarded("panel discovery", [&] {
        std::string errmsg;
        TarnAPI::refreshDevices(errmsg);
    });
    guarded("heartbeat", [&] { refreshHeartbeat(); });
    if (state == 2) guarded("screen", [&] { render(); });
    if (!failedThisStep_) lastFailure_.clear();
}

void PanelController::reportFailure(const std::string &text) {
    failedThisStep_ = true;
    if (text == lastFailure_) return;
    lastFailure_ = text;
    log_.logLine("** ERROR ** " + text);
}

void PanelController::shutdown() {
    if (audio) audio->shutdown();
    audio.reset();
    // The library owns the function objects; they are gone after release.
    display = nullptr;
    frontLayer = backLayer = nullptr;
    leds = nullptr;
    TarnAPI::release();
}

void PanelController::moduleArrived(TarnModule *module) {
    if (state < 2)
        discover(module);
    else
        rearrive();
}

} // namespace sonvane
