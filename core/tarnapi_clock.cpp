// The core clock: milliseconds on a base taken from the wall clock at the first call,
// advanced by a monotonic counter so that it never goes backwards.
#include "core/tarnapi.h"

#include "platform/clock.h"

typedef struct tarnClockBase {
    int hires;
    uint64_t frequency;
    uint64_t countAtStart;
    uint64_t base; // ms since 1970 at the first call (minus the tick then, without a counter)
} tarnClockBase;

static tarnClockBase firstCall(void) {
    tarnClockBase c = {};
    uint64_t count = 0, frequency = 0;
    int64_t wallMs = tarnWallSeconds() * 1000;
    c.hires = tarnHiresCounter(&count, &frequency) && frequency > 0;
    if (c.hires) {
        c.frequency = frequency;
        c.countAtStart = count;
    } else {
        wallMs -= (int64_t)tarnSystemTickMs();
    }
    c.base = wallMs > 0 ? (uint64_t)wallMs : 1;
    return c;
}

uint64_t tarnapiTickCount(void) {
    static const tarnClockBase start = firstCall();
    if (!start.hires) return start.base + tarnSystemTickMs();
    uint64_t count = 0, frequency = 0;
    tarnHiresCounter(&count, &frequency);
    uint64_t elapsed = count - start.countAtStart;
    // Whole seconds first: elapsed * 1000 overflows after months with a nanosecond counter.
    return start.base + elapsed / start.frequency * 1000 +
           elapsed % start.frequency * 1000 / start.frequency;
}
