/*
 * Zeroes a hub's enumeration state, sets its starting buffer size and frees the reference it owns.
 */
#include "core/tarnapi_enum.h"

#include <stdlib.h>
#include <string.h>

void tarnHubEnumInit(tarnHubEnum *state) {
    memset(state, 0, sizeof *state);
    state->bufferSize = TARN_APIJSON_MIN_BUFFER;
}

void tarnHubEnumFree(tarnHubEnum *state) {
    free(state->reference);
    state->reference = nullptr;
    state->referenceLength = 0;
}
