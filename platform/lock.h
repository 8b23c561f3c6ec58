// Re-entrant locks: the thread that holds a lock may take it again, and must release it
// as often as it took it.
#pragma once

typedef struct tarnLock tarnLock;

tarnLock *tarnLockCreate(void);
void tarnLockDestroy(tarnLock *lock);
void tarnLockEnter(tarnLock *lock);
// Returns 1 when the lock was taken, 0 when another thread holds it.
int tarnLockTryEnter(tarnLock *lock);
void tarnLockLeave(tarnLock *lock);
