/*
 * Places the shared data folder under the root prefix; nothing is created here.
 */
#include "app/common_folder.h"

#include "app/posix/sonvane_root.h"

namespace sonvane {

std::filesystem::path commonDataFolder() {
    return sonvaneRoot() + "/var/log";
}

} // namespace sonvane
