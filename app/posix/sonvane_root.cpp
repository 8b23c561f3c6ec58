/*
 * Reads the prefix anew on each call; an unset variable gives an empty string.
 */
#include "app/posix/sonvane_root.h"

#include <cstdlib>

namespace sonvane {

std::string sonvaneRoot() {
    const char *root = std::getenv("SONVANE_ROOT");
    return root ? root : "";
}

} // namespace sonvane
