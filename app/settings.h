// Reading and storing the hub address, with the messages users see.
#pragma once

#include "app/console.h"
#include "app/log.h"
#include "app/settings_store.h"

#include <string>

namespace sonvane {

extern const char kAccessDeniedMessage[];

// The address as it may be shown or logged: a password in it ("http://user:pass@host")
// becomes "***".
std::string displayedHubAddress(const std::string &address);

// The stored address, or an empty text; logs either the address or how to set one.
std::string readHubAddress(SettingsStore &store, Log &log);
// Failures are printed on the console; a refusal for lack of rights throws
// std::invalid_argument carrying kAccessDeniedMessage.
void storeHubAddress(SettingsStore &store, Console &console, const std::string &address);

} // namespace sonvane
