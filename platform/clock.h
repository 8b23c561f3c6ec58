// Clocks of the machine: the high-resolution counter, the wall clock and the system tick.
#pragma once
#include <stdint.h>

// Returns 1 and fills count and frequency (counts per second) when a counter exists.
int tarnHiresCounter(uint64_t *count, uint64_t *frequency);
// Seconds since 1970-01-01 UTC.
int64_t tarnWallSeconds(void);
// Milliseconds since some fixed point (boot), monotonic.
uint64_t tarnSystemTickMs(void);
