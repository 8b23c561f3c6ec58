#include "app/run_modes.h"

#include "app/panel_controller.h"
#include "app/service_main.h"
#include "app/settings.h"

namespace sonvane {

int runPanel(Log &log, SettingsStore &settings, ServiceDispatcher &dispatcher) {
    log.openLog();
    log.logLine("Running in command line mode.");
    std::string address = readHubAddress(settings, log);
    if (address.empty()) return 0;

    SonvaneService service(dispatcher, log, settings);
    uint32_t error = 0;
    if (dispatcher.run(
            kServiceName, [&service] { service.serviceMain(); }, error))
        return dispatcher.exitStatus();
    dispatcher.reportEvent(failureReport("StartServiceCtrlDispatcher", error));

    PanelController controller(log);
    controller.init(address);
    log.logLine("Starting...");
    for (;;) controller.step();
}

} // namespace sonvane
