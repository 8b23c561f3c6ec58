// The machine's common application-data folder, where the log lives; empty when the system
// cannot name one.
#pragma once

#include <filesystem>

namespace sonvane {

std::filesystem::path commonDataFolder();

} // namespace sonvane
