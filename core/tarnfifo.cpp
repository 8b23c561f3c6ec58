/*
 * Keeps bytes in a fixed ring: pushes write at the tail, pops read at the head, and both wrap at
 * the end of the storage. Head and tail coincide when the ring is empty and also when it is full,
 * so only the length tells the two apart. Peek and pop share one copy routine, and pop then moves
 * the head.
 */
#include "core/tarnfifo.h"

#include <stdlib.h>
#include <string.h>

int tarnFifoInit(tarnFifo *fifo, int size) {
    // Zeroed before the size check, so a rejected FIFO has a null buffer, which push, pop, peek
    // and find test before doing anything.
    memset(fifo, 0, sizeof *fifo);
    if (size <= 0 || size > 0xFFFF) return -1;
    fifo->buffer = (uint8_t *)malloc((size_t)size);
    fifo->lock = tarnLockCreate();
    if (!fifo->buffer || !fifo->lock) {
        tarnFifoFree(fifo);
        return -1;
    }
    fifo->size = (uint16_t)size;
    fifo->head = fifo->tail = fifo->buffer;
    return 0;
}

// Takes no lock, since it destroys it; no other thread may still be using the FIFO.
void tarnFifoFree(tarnFifo *fifo) {
    free(fifo->buffer);
    if (fifo->lock) tarnLockDestroy(fifo->lock);
    memset(fifo, 0, sizeof *fifo);
}

void tarnFifoLock(tarnFifo *fifo) {
    if (fifo->lock) tarnLockEnter(fifo->lock);
}

void tarnFifoUnlock(tarnFifo *fifo) {
    if (fifo->lock) tarnLockLeave(fifo->lock);
}

// Byte at offset from the head; offset must be below length.
static uint8_t byteAt(const tarnFifo *fifo, int offset) {
    int start = (int)(fifo->head - fifo->buffer);
    return fifo->buffer[(start + offset) % fifo->size];
}

int tarnFifoPush(tarnFifo *fifo, const void *data, int n) {
    if (n <= 0 || !fifo->buffer) return 0;
    tarnFifoLock(fifo);
    if (n > fifo->size - fifo->length) {
        tarnFifoUnlock(fifo);
        return 0;
    }
    const uint8_t *src = (const uint8_t *)data;
    uint8_t *end = fifo->buffer + fifo->size;
    // Bytes up to the end of the storage go first, the rest to its start. With size 10, tail at 8
    // and n 5, two bytes land at 8 and three at 0, and the tail becomes 13 - 10 = 3.
    int first = (int)(end - fifo->tail);
    if (first > n) first = n;
    memcpy(fifo->tail, src, (size_t)first);
    memcpy(fifo->buffer, src + first, (size_t)(n - first));
    fifo->tail += n;
    if (fifo->tail >= end) fifo->tail -= fifo->size;
    fifo->length = (uint16_t)(fifo->length + n);
    tarnFifoUnlock(fifo);
    return n;
}

// Called with the lock held. The count is cut to what lies past the offset: length 10, offset 8
// and n 5 give 2. It is returned even for a null dst, which is how pop drops bytes.
static int copyOut(tarnFifo *fifo, int offset, uint8_t *dst, int n) {
    if (offset < 0 || offset >= fifo->length || n <= 0) return 0;
    if (n > fifo->length - offset) n = fifo->length - offset;
    if (dst) {
        int start = (int)((fifo->head - fifo->buffer + offset) % fifo->size);
        int first = fifo->size - start;
        if (first > n) first = n;
        memcpy(dst, fifo->buffer + start, (size_t)first);
        memcpy(dst + first, fifo->buffer, (size_t)(n - first));
    }
    return n;
}

int tarnFifoPop(tarnFifo *fifo, void *dst, int n) {
    if (!fifo->buffer) return 0;
    tarnFifoLock(fifo);
    n = copyOut(fifo, 0, (uint8_t *)dst, n);
    // n is now the count really taken, 0 on an empty FIFO, so the head never passes the held
    // bytes.
    fifo->head += n;
    if (fifo->head >= fifo->buffer + fifo->size) fifo->head -= fifo->size;
    fifo->length = (uint16_t)(fifo->length - n);
    tarnFifoUnlock(fifo);
    return n;
}

int tarnFifoPeek(tarnFifo *fifo, int offset, void *dst, int n) {
    if (!fifo->buffer) return 0;
    tarnFifoLock(fifo);
    n = copyOut(fifo, offset, (uint8_t *)dst, n);
    tarnFifoUnlock(fifo);
    return n;
}

int tarnFifoFind(tarnFifo *fifo, const void *pattern, int patternLength, int limit) {
    const uint8_t *pat = (const uint8_t *)pattern;
    int found = TARN_FIFO_NOT_FOUND;
    if (!fifo->buffer || patternLength <= 0) return found;
    tarnFifoLock(fifo);
    int span = fifo->length;
    if (limit > 0 && limit < span) span = limit;
    // The bound keeps every offset given to byteAt below the length. A match starts at 65534 at
    // most, so it cannot be mistaken for TARN_FIFO_NOT_FOUND.
    for (int at = 0; at + patternLength <= span && found == TARN_FIFO_NOT_FOUND; at++) {
        int k = 0;
        while (k < patternLength && byteAt(fifo, at + k) == pat[k]) k++;
        if (k == patternLength) found = at;
    }
    tarnFifoUnlock(fifo);
    return found;
}

void tarnFifoClear(tarnFifo *fifo) {
    tarnFifoLock(fifo);
    fifo->head = fifo->tail = fifo->buffer;
    fifo->length = 0;
    tarnFifoUnlock(fifo);
}

int tarnFifoLength(tarnFifo *fifo) {
    tarnFifoLock(fifo);
    int n = fifo->length;
    tarnFifoUnlock(fifo);
    return n;
}

int tarnFifoFreeSpace(tarnFifo *fifo) {
    tarnFifoLock(fifo);
    // Another thread may push once the lock is released, so the result holds only while the caller
    // keeps the lock; tarnFifoPush checks the space again itself.
    int n = fifo->size - fifo->length;
    tarnFifoUnlock(fifo);
    return n;
}
