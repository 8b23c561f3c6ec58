// The user unit that runs Sonvane under systemd, and the mapping of what systemctl shows
// onto the service states the service logic knows.
#pragma once

#include "app/service_manager.h"

#include <string>

namespace sonvane {

// The program path as one ExecStart word: in double quotes, with the characters that the
// unit parser would otherwise read as escapes, specifiers or variables escaped.
std::string quoteExecPath(const std::string &path);
std::string unitFileText(const ServiceIdentity &identity);
// Parses `systemctl show` output (ActiveState, Job, ExecMainStatus). False when it holds
// no ActiveState.
bool parseUnitStatus(const std::string &showOutput, ServiceStatus &status);

} // namespace sonvane
