/*
 * Hands back the calling thread's last Win32 error as uint32_t.
 */
#include "app/system_error.h"

#include <windows.h>

namespace sonvane {

uint32_t lastSystemError() {
    return static_cast<uint32_t>(GetLastError());
}

} // namespace sonvane
