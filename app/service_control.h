// The management commands: install, uninstall, start and stop the service, waiting for the
// state changes and reporting on the console.
#pragma once

#include "app/console.h"
#include "app/service_manager.h"

namespace sonvane {

// Polls no more often than every second and no less often than every ten: a tenth of the
// service's own estimate otherwise.
uint32_t pollInterval(uint32_t waitHint);

class ServiceControl {
  public:
    ServiceControl(ServiceManager &manager, Console &console)
        : manager_(manager), console_(console) {}

    void installService();
    void uninstallService();
    void startService();
    void stopService();

  private:
    ServiceManager &manager_;
    Console &console_;
};

} // namespace sonvane
