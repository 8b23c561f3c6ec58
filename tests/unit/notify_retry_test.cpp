/*
 * Checks the pause before a retry: 500 ms * 2^(failures - 1), so 5 failures give 8000 ms, which is
 * also the limit.
 */
#include "core/tarnapi_notify.h"

#include <gtest/gtest.h>

TEST(NotifyRetry, TheDelayDoublesWithEachFailureUpToEightSeconds) {
    const struct {
        int failures;
        unsigned delayMs;
    } cases[] = {{0, 500},  {1, 500},  {2, 1000}, {3, 2000},
                 {4, 4000}, {5, 8000}, {6, 8000}, {100, 8000}};
    for (const auto &c : cases)
        EXPECT_EQ(tarnNotifyRetryDelayMs(c.failures), c.delayMs) << c.failures;
}
