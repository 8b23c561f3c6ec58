/*
 * Reads the performance counter with its frequency, and the 64-bit tick count, which does not wrap
 * after 49.7 days as the 32-bit one does.
 */
#include "platform/clock.h"

#include <windows.h>
#include <time.h>

int tarnHiresCounter(uint64_t *count, uint64_t *frequency) {
    LARGE_INTEGER c, f;
    if (!QueryPerformanceFrequency(&f) || f.QuadPart == 0) return 0;
    QueryPerformanceCounter(&c);
    *count = (uint64_t)c.QuadPart;
    *frequency = (uint64_t)f.QuadPart;
    return 1;
}

int64_t tarnWallSeconds(void) {
    return (int64_t)time(nullptr);
}

uint64_t tarnSystemTickMs(void) {
    return (uint64_t)GetTickCount64();
}
