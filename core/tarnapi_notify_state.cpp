#include "core/tarnapi_notify.h"

#include <string.h>

// A failed connection is retried after this delay, doubled for each failure in a row.
#define FIRST_RETRY_DELAY_MS 500u

int tarnHubNotifyInit(tarnHubNotify *state, int fifoSize) {
    memset(state, 0, sizeof *state);
    memset(state->indexMap, TARN_INDEX_NONE, sizeof state->indexMap);
    state->retryDelayMs = FIRST_RETRY_DELAY_MS;
    return tarnFifoInit(&state->fifo, fifoSize);
}

void tarnHubNotifyFree(tarnHubNotify *state) {
    tarnFifoFree(&state->fifo);
}
