// Threads, thread-local storage, sleep and yield.
#pragma once

typedef struct tarnThread tarnThread;
typedef void (*tarnThreadFn)(void *arg);

// Returns null when the thread cannot be created.
tarnThread *tarnThreadStart(tarnThreadFn fn, void *arg);
// Waits up to timeoutMs for the thread to end. Returns 1 when it ended (the handle is then
// freed), 0 on time-out (the handle stays valid).
int tarnThreadJoin(tarnThread *th, unsigned timeoutMs);
// Last resort for a thread that did not end when asked: stops it and frees the handle.
void tarnThreadKill(tarnThread *th);
// Joins with a time-out and kills the thread when it has not ended by then.
void tarnThreadStop(tarnThread *th, unsigned timeoutMs);

typedef struct tarnTlsKey tarnTlsKey;
tarnTlsKey *tarnTlsCreate(void);
void tarnTlsDestroy(tarnTlsKey *key);
void *tarnTlsGet(tarnTlsKey *key);
void tarnTlsSet(tarnTlsKey *key, void *value);

void tarnSleepMs(unsigned ms);
void tarnYield(void);
