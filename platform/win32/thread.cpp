/*
 * Wraps Win32 threads, thread-local slots and sleeping in small heap-allocated records. A started
 * thread runs its function through threadMain, and its record stays allocated until a successful
 * join or a kill closes the handle and frees it. Stopping tries a join first and kills only when
 * that does not succeed, so the pointer is dead afterwards either way.
 */
#include "platform/thread.h"

#include <windows.h>
#include <stdlib.h>

struct tarnThread {
    HANDLE handle;
    tarnThreadFn fn;
    void *arg;
};

static DWORD WINAPI threadMain(LPVOID p) {
    tarnThread *th = (tarnThread *)p;
    th->fn(th->arg);
    return 0;
}

tarnThread *tarnThreadStart(tarnThreadFn fn, void *arg) {
    tarnThread *th = (tarnThread *)calloc(1, sizeof(tarnThread));
    if (!th) return nullptr;
    th->fn = fn;
    th->arg = arg;
    th->handle = CreateThread(nullptr, 0, threadMain, th, 0, nullptr);
    if (!th->handle) {
        free(th);
        return nullptr;
    }
    return th;
}

// Returns 1 when the thread has ended or th is null; on 0 the caller still owns th and can join
// again.
int tarnThreadJoin(tarnThread *th, unsigned timeoutMs) {
    if (!th) return 1;
    DWORD ms = timeoutMs == 0xFFFFFFFFu ? INFINITE : (DWORD)timeoutMs;
    if (WaitForSingleObject(th->handle, ms) != WAIT_OBJECT_0) return 0;
    CloseHandle(th->handle);
    free(th);
    return 1;
}

void tarnThreadKill(tarnThread *th) {
    if (!th) return;
    TerminateThread(th->handle, 1);
    CloseHandle(th->handle);
    free(th);
}

void tarnThreadStop(tarnThread *th, unsigned timeoutMs) {
    if (!tarnThreadJoin(th, timeoutMs)) tarnThreadKill(th);
}

struct tarnTlsKey {
    DWORD index;
};

tarnTlsKey *tarnTlsCreate(void) {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return nullptr;
    tarnTlsKey *k = (tarnTlsKey *)calloc(1, sizeof(tarnTlsKey));
    if (!k) {
        // Gives the slot back, as no record will hold its index.
        TlsFree(index);
        return nullptr;
    }
    k->index = index;
    return k;
}

void tarnTlsDestroy(tarnTlsKey *key) {
    if (!key) return;
    TlsFree(key->index);
    free(key);
}

void *tarnTlsGet(tarnTlsKey *key) {
    return TlsGetValue(key->index);
}

void tarnTlsSet(tarnTlsKey *key, void *value) {
    TlsSetValue(key->index, value);
}

void tarnSleepMs(unsigned ms) {
    Sleep(ms);
}

void tarnYield(void) {
    SwitchToThread();
}
