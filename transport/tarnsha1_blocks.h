// The SHA-1 compression function, portable and with the x86 SHA extensions. Only
// tarnsha1.cpp and the tests that hold the two against each other use these.
#pragma once
#include <stddef.h>
#include <stdint.h>

void tarnSHA1BlocksPortable(uint32_t state[5], const uint8_t *data, size_t blocks);

// True when this processor has the SHA extensions (and tarnSHA1BlocksShaNi may run).
bool tarnSHA1HasShaNi(void);
void tarnSHA1BlocksShaNi(uint32_t state[5], const uint8_t *data, size_t blocks);
