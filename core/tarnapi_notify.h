// The hub notification stream: the per-hub state it keeps, the line decoder, the two entry
// points through which the USB path reports the same events, and the HTTP notification thread.
//
// For the hub registry (core/tarnhub.h, core/tarnapi_hubs.cpp):
//   - the hub record embeds a tarnHubNotify, named `notify`; hub creation calls
//     tarnHubNotifyInit(&hub->notify, TARN_NOTIFY_FIFO_SIZE) and hub destruction
//     tarnHubNotifyFree(&hub->notify);
//   - the helper thread of an HTTP hub is tarnHttpNotifyThread, started with
//     tarnThreadStart(tarnHttpNotifyThread, hub). It marks itself running, signals the hub's
//     start event, and returns (thread state "ended") once the registry asks it to stop and
//     wakes it. Its definition lands as soon as the hub record carries the link: thread state
//     and start event, link state, wake-up socket, notification request, last error.
#pragma once

#include "core/tarnapi.h"
#include "core/tarnfifo.h"

#include <stdint.h>

typedef struct tarnHubRecord tarnHubRecord;

#define TARN_NOTIFY_FIFO_SIZE 1024
#define TARN_INDEX_MAP_SIZE 256
#define TARN_INDEX_NONE 0xFF

typedef struct tarnHubNotify {
    tarnFifo fifo;
    // Bytes of the stream consumed so far; the hub resends from there after a reconnection.
    uint32_t position;
    // Set once a notification request has been opened: later ones resume with "?abs=".
    int resume;
    int keepAliveSeen;
    uint64_t lastData;
    int failureCount;
    unsigned retryDelayMs;
    uint64_t lastFailure;
    // The hub's own number of a device ("index" in api.json) -> device index in the
    // directory. Written by enumeration, read by the decoder and the hub's thread.
    uint8_t indexMap[TARN_INDEX_MAP_SIZE];
} tarnHubNotify;

// The index map and the next enumeration time are shared between the thread that enumerates
// and the hub's own thread: read and write them with these.
static inline int tarnIndexMapGet(const uint8_t *map, int hubIndex) {
    return __atomic_load_n(&map[hubIndex], __ATOMIC_RELAXED);
}
static inline void tarnIndexMapSet(uint8_t *map, int hubIndex, int deviceIndex) {
    __atomic_store_n(&map[hubIndex], (uint8_t)deviceIndex, __ATOMIC_RELAXED);
}
static inline uint64_t tarnNextEnumerationGet(const uint64_t *at) {
    return __atomic_load_n(at, __ATOMIC_RELAXED);
}
static inline void tarnNextEnumerationSet(uint64_t *at, uint64_t value) {
    __atomic_store_n(at, value, __ATOMIC_RELAXED);
}

// Returns 0, or -1 when the buffer cannot be allocated.
int tarnHubNotifyInit(tarnHubNotify *state, int fifoSize);
void tarnHubNotifyFree(tarnHubNotify *state);

// What the decoder reads and writes of a hub: its notification state, its URL and own serial
// (the URL of a device named in a notification), and its next enumeration time (a device
// that arrives or leaves makes the next update ask the hub).
typedef struct tarnNotifyTarget {
    tarnHubNotify *state;
    tarnUrlRef hubUrl;
    tarnStrRef hubSerial;
    uint64_t *nextEnumeration;
} tarnNotifyTarget;

// tarnDecodeNotification on the parts of a hub record it needs.
int tarnNotifyDecode(const tarnNotifyTarget *target);

// Decodes one line of the hub's buffer. Returns 1 when a line (or keep-alive) was consumed
// and the caller should call again, 0 when more data is needed. The transport that fills the
// buffer holds no lock while calling it and calls it until it returns 0 after every push.
int tarnDecodeNotification(tarnHubRecord *hub);

// A function's information or value by names. logicalName may be null, baseType and
// functionIndex -1 when unknown, rawValue null when the value did not change.
void tarnNotifyFunctionByName(const char *serial, const char *functionId, const char *logicalName,
                              int baseType, int functionIndex, const char *rawValue);
// A new value of function (functionInfo & 15) of a device index: length bytes (at most 16 are
// read; the directory keeps the first 6), rendered by the encoding in functionInfo for the
// value callback.
void tarnNotifyFunctionByIndex(int deviceIndex, int functionInfo, const uint8_t *value, int length);

// How long the HTTP thread waits before it connects again after failures in a row: 500 ms,
// doubled for each further failure, at most 8000 ms.
unsigned tarnNotifyRetryDelayMs(int failures);

// The body of an HTTP hub's helper thread; arg is the tarnHubRecord.
void tarnHttpNotifyThread(void *arg);
