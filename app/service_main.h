// The service body: what runs when the service manager started the process.
#pragma once

#include "app/log.h"
#include "app/service_manager.h"
#include "app/settings_store.h"

#include <cstdint>
#include <mutex>

typedef struct tarnEvent tarnEvent;

namespace sonvane {

class SonvaneService {
  public:
    SonvaneService(ServiceDispatcher &dispatcher, Log &log, SettingsStore &settings)
        : dispatcher_(dispatcher), log_(log), settings_(settings) {}
    ~SonvaneService();
    SonvaneService(const SonvaneService &) = delete;
    SonvaneService &operator=(const SonvaneService &) = delete;

    // The entry procedure handed to the dispatcher; runs on the service thread.
    void serviceMain();
    void serviceWorker();
    // Runs on the dispatcher's thread.
    void serviceControlHandler(uint32_t control);
    void reportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint);

  private:
    ServiceDispatcher &dispatcher_;
    Log &log_;
    SettingsStore &settings_;
    // The record is written by the service thread and by the control handler.
    std::mutex statusLock_;
    ServiceStatus status_;
    uint32_t nextCheckPoint_ = 1;
    tarnEvent *stopEvent_ = nullptr;
};

// "%s failed with %d", cut to 80 characters as the event source takes it.
std::string failureReport(const char *operation, uint32_t error);

} // namespace sonvane
