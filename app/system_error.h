// The calling thread's last system error code (GetLastError, errno).
#pragma once

#include <cstdint>

namespace sonvane {

uint32_t lastSystemError();

} // namespace sonvane
