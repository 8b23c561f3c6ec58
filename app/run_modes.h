// The run without a management command: as the service when the service manager started the
// process, in the console otherwise.
#pragma once

#include "app/log.h"
#include "app/service_manager.h"
#include "app/settings_store.h"

namespace sonvane {

// Returns the process's exit status; the console run does not return.
int runPanel(Log &log, SettingsStore &settings, ServiceDispatcher &dispatcher);

} // namespace sonvane
