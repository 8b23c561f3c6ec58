#include "app/run_modes.h"

#include "app/panel_controller.h"
#include "app/service_main.h"
#include "app/settings.h"

namespace sonvane {

int runPanel(Log &log, SettingsStore &settings, ServiceDispatcher &dispatcher) {
    log.openLog();
    log.logLine("Running in command line mode.");
    std::string address = readHubAddress(settings, log);

    // The manager is asked even without an address: a service process that never connects
    // would leave the start waiting for the manager's time-out, while the service itself
    // stops at once with the exit code that says why.
    SonvaneService service(dispatcher, log, settings);
    auto serviceMain = [&service] { service.serviceMain(); };
    uint32_t error = 0;
    if (dispatcher.run(kServiceName, serviceMain, error)) return dispatcher.exitStatus();
    if (address.empty()) return 0;
    dispatcher.reportEvent(failureReport("StartServiceCtrlDispatcher", error));

    PanelController controller(log);
    controller.init(address);
    log.logLine("Starting...");
    for (;;) controller.step();
}

} // namespace sonvane
