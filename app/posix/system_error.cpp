/*
 * Returns the calling thread's errno; call it before another library call can overwrite it.
 */
#include "app/system_error.h"

#include <cerrno>

namespace sonvane {

uint32_t lastSystemError() {
    return static_cast<uint32_t>(errno);
}

} // namespace sonvane
