/*
 * Runs threads and per-thread values on pthreads. The heap record made by tarnThreadStart carries
 * the function and its argument to the new thread. A successful join or a kill frees that record,
 * so the handle must not be used after either.
 */
#include "platform/thread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>

struct tarnThread {
    pthread_t id;
    tarnThreadFn fn;
    void *arg;
};

static void *threadMain(void *p) {
    tarnThread *th = (tarnThread *)p;
    th->fn(th->arg);
    return nullptr;
}

tarnThread *tarnThreadStart(tarnThreadFn fn, void *arg) {
    tarnThread *th = (tarnThread *)calloc(1, sizeof(tarnThread));
    if (!th) return nullptr;
    // Filled in before pthread_create, because the new thread may read them at once.
    th->fn = fn;
    th->arg = arg;
    if (pthread_create(&th->id, nullptr, threadMain, th) != 0) {
        free(th);
        return nullptr;
    }
    return th;
}

int tarnThreadJoin(tarnThread *th, unsigned timeoutMs) {
    if (!th) return 1;
    int rc;
    if (timeoutMs == 0xFFFFFFFFu) {
        rc = pthread_join(th->id, nullptr);
    } else {
        struct timespec deadline;
        // pthread_timedjoin_np measures its deadline against the realtime clock, not the monotonic
        // one.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (long)(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_timedjoin_np(th->id, nullptr, &deadline);
    }
    // th stays allocated here, so the caller can join again or kill the thread.
    if (rc != 0) return 0;
    free(th);
    return 1;
}

void tarnThreadKill(tarnThread *th) {
    if (!th) return;
    // Cancelling only asks the thread to end and does not wait for it; detaching lets its
    // resources be reclaimed then, as no join follows.
    pthread_cancel(th->id);
    pthread_detach(th->id);
    free(th);
}

void tarnThreadStop(tarnThread *th, unsigned timeoutMs) {
    if (!tarnThreadJoin(th, timeoutMs)) tarnThreadKill(th);
}

struct tarnTlsKey {
    pthread_key_t key;
};

tarnTlsKey *tarnTlsCreate(void) {
    tarnTlsKey *k = (tarnTlsKey *)calloc(1, sizeof(tarnTlsKey));
    if (!k) return nullptr;
    // No destructor is given, so a value still stored when its thread ends is not freed by the
    // key.
    if (pthread_key_create(&k->key, nullptr) != 0) {
        free(k);
        return nullptr;
    }
    return k;
}

void tarnTlsDestroy(tarnTlsKey *key) {
    if (!key) return;
    pthread_key_delete(key->key);
    free(key);
}

void *tarnTlsGet(tarnTlsKey *key) {
    return pthread_getspecific(key->key);
}

void tarnTlsSet(tarnTlsKey *key, void *value) {
    pthread_setspecific(key->key, value);
}

void tarnSleepMs(unsigned ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    // An interrupted nanosleep writes the time left into ts, so the loop sleeps just the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void tarnYield(void) {
    sched_yield();
}
