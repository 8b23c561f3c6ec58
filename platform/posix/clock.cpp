/*
 * Takes both the nanosecond counter and the millisecond tick from the monotonic clock, while wall
 * seconds come from time and so follow changes to the system date.
 */
#include "platform/clock.h"

#include <time.h>

int tarnHiresCounter(uint64_t *count, uint64_t *frequency) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    *count = (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
    *frequency = 1000000000ull;
    return 1;
}

int64_t tarnWallSeconds(void) {
    return (int64_t)time(nullptr);
}

uint64_t tarnSystemTickMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000ull + (uint64_t)ts.tv_nsec / 1000000ull;
}
