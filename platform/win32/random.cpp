/*
 * Fills the buffer with one request to the system's preferred random generator.
 */
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

int tarnSecureRandom(void *buf, size_t len) {
    NTSTATUS st =
        BCryptGenRandom(nullptr, (PUCHAR)buf, (ULONG)len, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return st == 0 ? 0 : -1;
}
