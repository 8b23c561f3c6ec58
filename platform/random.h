// The operating system's secure random source, for nonces, masking keys and cnonces.
#pragma once
#include <stddef.h>

// Fills buf with len random bytes. Returns 0 on success, -1 when the source failed.
int tarnSecureRandom(void *buf, size_t len);
