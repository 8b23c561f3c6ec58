/*
 * Builds Win32-style events from a mutex, a condition variable and a flag. Setting raises the flag
 * under the mutex and wakes waiters. A wait sleeps until the flag is up and, for an auto-reset
 * event, lowers it before letting go of the mutex, so one set releases at most one waiter.
 */
#include "platform/event.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

struct tarnEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int manualReset;
    int signalled;
};

tarnEvent *tarnEventCreate(int manualReset, int initialState) {
    tarnEvent *ev = (tarnEvent *)calloc(1, sizeof(tarnEvent));
    if (!ev) return nullptr;
    pthread_mutex_init(&ev->mutex, nullptr);
    // Waits measure against the monotonic clock so that a wall-clock step cannot stretch them.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&ev->cond, &attr);
    pthread_condattr_destroy(&attr);
    ev->manualReset = manualReset;
    ev->signalled = initialState ? 1 : 0;
    return ev;
}

void tarnEventDestroy(tarnEvent *ev) {
    if (!ev) return;
    pthread_cond_destroy(&ev->cond);
    pthread_mutex_destroy(&ev->mutex);
    free(ev);
}

void tarnEventSet(tarnEvent *ev) {
    pthread_mutex_lock(&ev->mutex);
    ev->signalled = 1;
    if (ev->manualReset)
        pthread_cond_broadcast(&ev->cond);
    else
        pthread_cond_signal(&ev->cond);
    pthread_mutex_unlock(&ev->mutex);
}

void tarnEventReset(tarnEvent *ev) {
    pthread_mutex_lock(&ev->mutex);
    ev->signalled = 0;
    pthread_mutex_unlock(&ev->mutex);
}

int tarnEventWait(tarnEvent *ev, unsigned timeoutMs) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += (long)(timeoutMs % 1000) * 1000000L;
    // A timed wait rejects a nanosecond part of a full second or more: 0.7 s plus 1500 ms is
    // carried to 2 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&ev->mutex);
    // A condition wait may wake without a set, so the flag is tested again each time.
    while (!ev->signalled) {
        int rc = timeoutMs == TARN_WAIT_INFINITE
                     ? pthread_cond_wait(&ev->cond, &ev->mutex)
                     : pthread_cond_timedwait(&ev->cond, &ev->mutex, &deadline);
        if (rc == ETIMEDOUT) break;
    }
    // Read after a time-out too, so a set that came just at the deadline still counts.
    int got = ev->signalled;
    if (got && !ev->manualReset) ev->signalled = 0;
    pthread_mutex_unlock(&ev->mutex);
    return got;
}
