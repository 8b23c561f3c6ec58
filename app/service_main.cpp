#include "app/service_main.h"

#include "app/panel_controller.h"
#include "app/settings.h"
#include "app/system_error.h"
#include "platform/event.h"

#include <cstdio>

namespace sonvane {

namespace {

constexpr uint32_t kStartWaitHintMs = 3000;
constexpr uint32_t kExitNoAddress = 13;

} // namespace

std::string failureReport(const char *operation, uint32_t error) {
    char text[80];
    std::snprintf(text, sizeof text, "%s failed with %d", operation, static_cast<int>(error));
    return text;
}

SonvaneService::~SonvaneService() {
    if (stopEvent_) tarnEventDestroy(stopEvent_);
}

void SonvaneService::serviceMain() {
    uint32_t error = 0;
    bool registered = dispatcher_.registerControlHandler(
        kServiceName, [this](uint32_t control) { serviceControlHandler(control); }, error);
    if (!registered) {
        dispatcher_.reportEvent(failureReport("RegisterServiceCtrlHandler", error));
        return;
    }
    {
        std::lock_guard<std::mutex> hold(statusLock_);
        status_.serviceType = kServiceOwnProcess;
    }
    reportServiceStatus(kServiceStartPending, 0, kStartWaitHintMs);
    serviceWorker();
}

void SonvaneService::serviceWorker() {
    tarnEvent *created = tarnEventCreate(1, 0);
    if (!created) {
        reportServiceStatus(kServiceStopped, lastSystemError(), 0);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(statusLock_);
        stopEvent_ = created;
    }
    reportServiceStatus(kServiceRunning, 0, 0);
    log_.openLog();
    log_.logLine("Running in service mode.");
    std::string address = readHubAddress(settings_, log_);
    if (address.empty()) {
        reportServiceStatus(kServiceStopped, kExitNoAddress, 0);
        return;
    }
    {
        PanelController controller(log_);
        controller.init(address);
        do {
            controller.step();
        } while (!tarnEventWait(stopEvent_, 1));
        log_.logLine("Stopping execution");
        controller.shutdown();
    }
    reportServiceStatus(kServiceStopped, 0, 0);
}

void SonvaneService::serviceControlHandler(uint32_t control) {
    if (control != kServiceControlStop) return;
    reportServiceStatus(kServiceStopPending, 0, 0);
    {
        std::lock_guard<std::mutex> hold(statusLock_);
        if (stopEvent_) tarnEventSet(stopEvent_);
    }
    uint32_t state;
    {
        std::lock_guard<std::mutex> hold(statusLock_);
        state = status_.currentState;
    }
    reportServiceStatus(state, 0, 0);
}

void SonvaneService::reportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
    std::lock_guard<std::mutex> hold(statusLock_);
    status_.currentState = state;
    status_.exitCode = exitCode;
    status_.serviceSpecificExitCode = 0;
    status_.waitHint = waitHint;
    status_.controlsAccepted = state == kServiceStartPending ? 0 : kServiceAcceptStop;
    status_.checkPoint =
        state == kServiceRunning || state == kServiceStopped ? 0 : nextCheckPoint_++;
    dispatcher_.setStatus(status_);
}

} // namespace sonvane
