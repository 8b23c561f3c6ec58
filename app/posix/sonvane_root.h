// SONVANE_ROOT prefixes every machine-wide path the program reads or writes on Linux, so that
// tests, packaging and demos can run without touching the real system. Empty by default.
#pragma once

#include <string>

namespace sonvane {

std::string sonvaneRoot();

} // namespace sonvane
