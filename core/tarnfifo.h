// A byte ring buffer with its own lock: a hub's notification buffer (1024 bytes) and the
// WebSocket link's receive buffer (2048 bytes).
//
// The lock is re-entrant and every operation takes it, so single calls are safe from any
// thread; a caller that needs several calls to see the same contents (peek, then pop what it
// peeked) holds it around them with tarnFifoLock / tarnFifoUnlock. Never hold it while a
// callback runs.
#pragma once

#include "platform/lock.h"

#include <stdint.h>

#define TARN_FIFO_NOT_FOUND 0xFFFF

typedef struct tarnFifo {
    uint16_t size;   // capacity in bytes
    uint16_t length; // bytes held
    uint8_t *buffer; // storage, owned by the FIFO
    uint8_t *head;   // next byte to read
    uint8_t *tail;   // next byte to write
    tarnLock *lock;
} tarnFifo;

// size 1 to 65535. Returns 0, or -1 (the FIFO left empty and unusable) when memory or the
// lock cannot be had.
int tarnFifoInit(tarnFifo *fifo, int size);
// Releases the storage and the lock; harmless on a FIFO that was zeroed or already freed.
void tarnFifoFree(tarnFifo *fifo);

void tarnFifoLock(tarnFifo *fifo);
void tarnFifoUnlock(tarnFifo *fifo);

// Writes all n bytes and returns n, or writes nothing and returns 0 when fewer than n bytes
// are free.
int tarnFifoPush(tarnFifo *fifo, const void *data, int n);
// Takes up to n bytes out, copied to dst, or dropped when dst is null. Returns the count.
int tarnFifoPop(tarnFifo *fifo, void *dst, int n);
// Copies up to n bytes starting offset bytes from the head without removing them. Returns the
// count.
int tarnFifoPeek(tarnFifo *fifo, int offset, void *dst, int n);
// Offset of the first occurrence of pattern that lies wholly within the first limit bytes
// (everything when limit is 0), or TARN_FIFO_NOT_FOUND.
int tarnFifoFind(tarnFifo *fifo, const void *pattern, int patternLength, int limit);
void tarnFifoClear(tarnFifo *fifo);
int tarnFifoLength(tarnFifo *fifo);
int tarnFifoFreeSpace(tarnFifo *fifo);
