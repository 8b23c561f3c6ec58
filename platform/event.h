// Events in the Win32 sense: a manual-reset event stays signalled until reset, an
// auto-reset event releases one waiter and clears itself.
#pragma once

typedef struct tarnEvent tarnEvent;

#define TARN_WAIT_INFINITE 0xFFFFFFFFu

tarnEvent *tarnEventCreate(int manualReset, int initialState);
void tarnEventDestroy(tarnEvent *ev);
void tarnEventSet(tarnEvent *ev);
void tarnEventReset(tarnEvent *ev);
// Returns 1 when the event was signalled, 0 on time-out.
int tarnEventWait(tarnEvent *ev, unsigned timeoutMs);
