#include "platform/event.h"

#include <windows.h>

// The handle itself is the record; the struct type only keeps callers from mixing handles.
tarnEvent *tarnEventCreate(int manualReset, int initialState) {
    return (tarnEvent *)CreateEventW(nullptr, manualReset ? TRUE : FALSE,
                                     initialState ? TRUE : FALSE, nullptr);
}

void tarnEventDestroy(tarnEvent *ev) {
    if (ev) CloseHandle((HANDLE)ev);
}

void tarnEventSet(tarnEvent *ev) {
    SetEvent((HANDLE)ev);
}

void tarnEventReset(tarnEvent *ev) {
    ResetEvent((HANDLE)ev);
}

int tarnEventWait(tarnEvent *ev, unsigned timeoutMs) {
    DWORD ms = timeoutMs == TARN_WAIT_INFINITE ? INFINITE : (DWORD)timeoutMs;
    return WaitForSingleObject((HANDLE)ev, ms) == WAIT_OBJECT_0 ? 1 : 0;
}
