#include "core/tarnapi.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(TarnClock, ReadsWallTimeInMillisecondsAndNeverGoesBackwards) {
    uint64_t first = tarnapiTickCount();
    int64_t wallMs = (int64_t)time(nullptr) * 1000;
    // The base is the wall clock's whole seconds at the first call in the process.
    EXPECT_LT(std::llabs((int64_t)first - wallMs), 5000) << first << " vs " << wallMs;

    uint64_t previous = first;
    for (int i = 0; i < 200000; i++) {
        uint64_t now = tarnapiTickCount();
        ASSERT_GE(now, previous);
        previous = now;
    }
}
