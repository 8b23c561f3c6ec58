// The hub's clock: milliseconds since the program started, never going back.
#pragma once

#include <chrono>
#include <cstdint>

namespace vhub {

inline int64_t nowMs() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace vhub
