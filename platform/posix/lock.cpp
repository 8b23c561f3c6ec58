/*
 * Wraps a recursive pthread mutex in a heap record that the caller must destroy.
 */
#include "platform/lock.h"

#include <pthread.h>
#include <stdlib.h>

struct tarnLock {
    pthread_mutex_t mutex;
};

tarnLock *tarnLockCreate(void) {
    tarnLock *lock = (tarnLock *)calloc(1, sizeof(tarnLock));
    if (!lock) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A default mutex may deadlock when its owner locks it again; the recursive type counts
    // entries and is free after as many leaves.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return lock;
}

void tarnLockDestroy(tarnLock *lock) {
    if (!lock) return;
    pthread_mutex_destroy(&lock->mutex);
    free(lock);
}

void tarnLockEnter(tarnLock *lock) {
    pthread_mutex_lock(&lock->mutex);
}

int tarnLockTryEnter(tarnLock *lock) {
    return pthread_mutex_trylock(&lock->mutex) == 0 ? 1 : 0;
}

void tarnLockLeave(tarnLock *lock) {
    pthread_mutex_unlock(&lock->mutex);
}
