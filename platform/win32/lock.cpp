/*
 * Keeps a critical section in a heap record; critical sections are re-entrant for their owner by
 * nature, so no attribute is needed.
 */
#include "platform/lock.h"

#include <windows.h>
#include <stdlib.h>

struct tarnLock {
    CRITICAL_SECTION cs;
};

tarnLock *tarnLockCreate(void) {
    tarnLock *lock = (tarnLock *)calloc(1, sizeof(tarnLock));
    if (!lock) return nullptr;
    InitializeCriticalSection(&lock->cs);
    return lock;
}

void tarnLockDestroy(tarnLock *lock) {
    if (!lock) return;
    // No thread may still own the section when it is deleted.
    DeleteCriticalSection(&lock->cs);
    free(lock);
}

void tarnLockEnter(tarnLock *lock) {
    EnterCriticalSection(&lock->cs);
}

int tarnLockTryEnter(tarnLock *lock) {
    return TryEnterCriticalSection(&lock->cs) ? 1 : 0;
}

void tarnLockLeave(tarnLock *lock) {
    LeaveCriticalSection(&lock->cs);
}
