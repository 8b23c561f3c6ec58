// The string dictionary, the block pool it doubles as, and the directory's start and end.
#include "core/tarnhash_table.h"

#include "core/tarndebug.h"

#include <string.h>

// Interns short strings in a fixed table and hands out entry numbers as references; the same table
// supplies the 16-byte blocks that the directory lists are built from. Entries below
// TARN_DICT_BUCKETS head the hash chains, and the rest come from one counter to become either a
// chained key or a pair of blocks. Freed blocks go to a free list, while entries do not return to
// the counter. tarnHashInit has to run first, because dictLock marks the directory ready.
static const char *const TAG = "tarnhash";

tarnDictSlot tarnDictTable[TARN_DICT_ENTRIES];
tarnDirectory tarnDir;

// Lengths of the runs the hash folds its sums after; keeps the 16-bit sums from overflowing.
#define HASH_RUN 21

// The counter is read without the dictionary lock when a block number is checked.
static int entriesUsed(void) {
    return __atomic_load_n(&tarnDir.entriesUsed, __ATOMIC_ACQUIRE);
}

// Returns -1 when the table is full. The caller holds dictLock, which keeps two threads from
// getting the same entry; the release store pairs with the acquire load in entriesUsed.
static int takeEntry(void) {
    int e = tarnDir.entriesUsed;
    if (e >= TARN_DICT_ENTRIES) return -1;
    __atomic_store_n(&tarnDir.entriesUsed, e + 1, __ATOMIC_RELEASE);
    return e;
}

static int boundedLength(const char *text, int maxLen) {
    int n = 0;
    while (n < maxLen && text[n]) n++;
    return n;
}

// Two running sums: a adds the bytes and b adds up a, so byte order counts. For "A", a goes from
// 255 to 320 and folds to 65, b ends at 34 after the padding, and the hash is 0x4122: a in the
// high byte, bucket 34 in the low one.
uint16_t tarnDictHash(const void *text, int length) {
    const uint8_t *p = (const uint8_t *)text;
    if (length > TARN_DICT_KEY_SIZE) length = TARN_DICT_KEY_SIZE;
    if (length < 0) length = 0;
    uint16_t a = 255;
    uint16_t b = (uint16_t)(255 - length);
    for (int i = 0; i < length;) {
        for (int run = 0; run < HASH_RUN && i < length; run++, i++) {
            a = (uint16_t)(a + p[i]);
            b = (uint16_t)(b + a);
        }
        a = (uint16_t)((a & 0xFF) + (a >> 8));
        b = (uint16_t)((b & 0xFF) + (b >> 8));
    }
    for (int pad = TARN_DICT_KEY_SIZE - length; pad > 0;) {
        int k = pad < HASH_RUN ? pad : HASH_RUN;
        b = (uint16_t)(b + k * a);
        b = (uint16_t)((b & 0xFF) + (b >> 8));
        pad -= k;
    }
    uint16_t bucket = (uint16_t)(((b >> 8) + b) & 0xFF);
    return (uint16_t)(((a & 0xFF00) + (a << 8)) | bucket);
}

// The rest of the stored key must be zero, or a text would match a longer key that merely starts
// with it.
static int keyMatches(const tarnDictEntry *e, uint16_t hash, const char *text, int length) {
    if (e->hash != hash || memcmp(e->key, text, (size_t)length) != 0) return 0;
    for (int i = length; i < TARN_DICT_KEY_SIZE; i++)
        if (e->key[i]) return 0;
    return 1;
}

// With testOnly set, an unknown text is not added. A negative length means zero-terminated text,
// and bytes beyond TARN_DICT_KEY_SIZE are cut off. Search and insertion share one hold of
// dictLock, so two threads cannot both add the same new text.
tarnStrRef tarnDictPut(const char *text, int length, int testOnly) {
    if (!tarnDirReady()) return TARN_INVALID_REF;
    if (!text) {
        tarnAssertFailed(TAG, __LINE__);
        return TARN_INVALID_REF;
    }
    if (length < 0)
        length = boundedLength(text, TARN_DICT_KEY_SIZE);
    else if (length > TARN_DICT_KEY_SIZE)
        length = TARN_DICT_KEY_SIZE;
    uint16_t hash = tarnDictHash(text, length);
    int bucket = hash & 0xFF;

    tarnLockEnter(tarnDir.dictLock);
    int last = -1;
    if (tarnDictTable[bucket].entry.next != TARN_DICT_NEXT_UNUSED) {
        // Chains only grow at their end, so a walk longer than the table means corruption.
        int idx = bucket;
        for (int steps = 0; steps < TARN_DICT_ENTRIES; steps++) {
            const tarnDictEntry *e = &tarnDictTable[idx].entry;
            if (keyMatches(e, hash, text, length)) {
                tarnLockLeave(tarnDir.dictLock);
                return (tarnStrRef)idx;
            }
            if (e->next == TARN_DICT_NEXT_END) {
                last = idx;
                break;
            }
            idx = e->next;
        }
        if (last < 0) {
            tarnLockLeave(tarnDir.dictLock);
            tarnAssertFailed(TAG, __LINE__);
            return TARN_INVALID_REF;
        }
    }
    if (testOnly) {
        tarnLockLeave(tarnDir.dictLock);
        return TARN_INVALID_REF;
    }
    // The first key of a bucket sits in the bucket head itself; later ones get an entry from the
    // counter. Entry 0 is a bucket head and so follows no other entry, which leaves 0 free to mean
    // unused.
    int idx = bucket;
    if (last >= 0) {
        idx = takeEntry();
        if (idx < 0) {
            tarnLockLeave(tarnDir.dictLock);
            tarnAssertFailed(TAG, __LINE__);
            return TARN_INVALID_REF;
        }
    }
    tarnDictEntry *e = &tarnDictTable[idx].entry;
    e->hash = hash;
    e->next = TARN_DICT_NEXT_END;
    memset(e->key, 0, sizeof e->key);
    memcpy(e->key, text, (size_t)length);
    if (last >= 0) tarnDictTable[last].entry.next = (uint16_t)idx;
    tarnLockLeave(tarnDir.dictLock);
    return (tarnStrRef)idx;
}

// The pointer is used after dictLock is released, which works because a stored key stays unchanged
// until tarnHashInit clears the table.
const uint8_t *tarnDictRaw(tarnStrRef ref) {
    if (!tarnDirReady()) return nullptr;
    int valid;
    tarnLockEnter(tarnDir.dictLock);
    if (ref < TARN_DICT_BUCKETS)
        valid = tarnDictTable[ref].entry.next != TARN_DICT_NEXT_UNUSED;
    else
        valid = ref < tarnDir.entriesUsed;
    tarnLockLeave(tarnDir.dictLock);
    if (!valid) {
        tarnAssertFailed(TAG, __LINE__);
        return nullptr;
    }
    return tarnDictTable[ref].entry.key;
}

// Copies the zero-padded key and adds no terminator, so a key of full length or a small buffer
// leaves the result unterminated.
void tarnDictCopy(tarnStrRef ref, char *buffer, int size) {
    const uint8_t *key = tarnDictRaw(ref);
    if (!key || !buffer || size <= 0) return;
    memcpy(buffer, key, (size_t)(size < TARN_DICT_KEY_SIZE ? size : TARN_DICT_KEY_SIZE));
}

int tarnDictText(tarnStrRef ref, char *buffer, int size) {
    if (!buffer || size <= 0) return -1;
    const uint8_t *key = tarnDictRaw(ref);
    if (!key) {
        buffer[0] = 0;
        return -1;
    }
    int n = boundedLength((const char *)key, TARN_DICT_KEY_SIZE);
    if (n > size - 1) n = size - 1;
    memcpy(buffer, key, (size_t)n);
    buffer[n] = 0;
    return n;
}

int tarnDictEntriesUsed(void) {
    return entriesUsed();
}

// ---- blocks ----

tarnBlock *tarnBlockAt(uint16_t number) {
    // Number 601 is the second block of entry 300. Entries below TARN_DICT_BUCKETS hold keys, so
    // their numbers are refused; 0 is one of them and can therefore mean end of list.
    int entry = number >> 1;
    if (entry < TARN_DICT_BUCKETS || entry >= entriesUsed()) {
        tarnAssertFailed(TAG, __LINE__);
        return nullptr;
    }
    return &tarnDictTable[entry].blocks[number & 1];
}

// Reuses a freed block or splits a new entry: entry 300 gives block 600 to the caller and 601 to
// the free list. A returned block is zeroed, so its kind reads TARN_BLK_FREE until the caller sets
// one. dictLock is taken inside blockLock, and the reverse order could deadlock.
uint16_t tarnBlockAlloc(void) {
    if (!tarnDirReady()) return 0;
    tarnLockEnter(tarnDir.blockLock);
    uint16_t number = tarnDir.freeBlocks;
    if (number) {
        tarnDir.freeBlocks = tarnDictTable[number >> 1].blocks[number & 1].head.link;
    } else {
        tarnLockEnter(tarnDir.dictLock);
        int e = takeEntry();
        tarnLockLeave(tarnDir.dictLock);
        if (e < 0) {
            tarnLockLeave(tarnDir.blockLock);
            tarnAssertFailed(TAG, __LINE__);
            return 0;
        }
        number = (uint16_t)(2 * e);
        tarnBlock *spare = &tarnDictTable[e].blocks[1];
        memset(spare, 0, sizeof *spare);
        tarnDir.freeBlocks = (uint16_t)(2 * e + 1);
    }
    memset(&tarnDictTable[number >> 1].blocks[number & 1], 0, sizeof(tarnBlock));
    tarnLockLeave(tarnDir.blockLock);
    return number;
}

// The caller must have unlinked the block and read its link already, because link is reused here
// for the free list.
void tarnBlockFree(uint16_t number) {
    tarnBlock *block = tarnBlockAt(number);
    if (!block) return;
    tarnLockEnter(tarnDir.blockLock);
    // A second free would close the free list into a loop.
    int alreadyFree = block->head.kind == TARN_BLK_FREE;
    if (!alreadyFree) {
        block->head.small = 0;
        block->head.kind = TARN_BLK_FREE;
        block->head.link = tarnDir.freeBlocks;
        tarnDir.freeBlocks = number;
    }
    tarnLockLeave(tarnDir.blockLock);
    if (alreadyFree) tarnAssertFailed(TAG, __LINE__);
}

// ---- life cycle ----

static void destroyLocks(void) {
    tarnLock **locks[] = {&tarnDir.ypLock, &tarnDir.wpLock, &tarnDir.blockLock, &tarnDir.dictLock};
    for (tarnLock **lock : locks) {
        tarnLockDestroy(*lock);
        *lock = nullptr;
    }
}

int tarnHashInit(void) {
    destroyLocks();
    memset(tarnDictTable, 0, sizeof tarnDictTable);
    memset(&tarnDir, 0, sizeof tarnDir);
    tarnDir.entriesUsed = TARN_DICT_BUCKETS;
    tarnDir.blockLock = tarnLockCreate();
    tarnDir.wpLock = tarnLockCreate();
    tarnDir.ypLock = tarnLockCreate();
    tarnDir.dictLock = tarnLockCreate(); // last: its presence marks the directory ready
    if (!tarnDir.blockLock || !tarnDir.wpLock || !tarnDir.ypLock || !tarnDir.dictLock) {
        destroyLocks();
        return -1;
    }

    // Code elsewhere uses these references as numbers.
    static const struct {
        const char *text;
        tarnStrRef ref;
    } fixed[] = {
        {"", TARN_REF_EMPTY},           {"Module", TARN_REF_MODULE_CLASS},
        {"module", TARN_REF_MODULE_ID}, {"HubPort", TARN_REF_HUBPORT},
        {"Sensor", TARN_REF_SENSOR},
    };
    // In the fresh table a text that meets no collision gets its bucket, the low byte of its hash,
    // as its reference. Changing the hash or a text can therefore move it and end in the panic.
    for (const auto &f : fixed)
        if (tarnDictPut(f.text, -1, 0) != f.ref) tarnPanic(TAG, __LINE__);

    tarnLockEnter(tarnDir.wpLock);
    tarnLockEnter(tarnDir.ypLock);
    tarnDir.deviceHint = 0;
    tarnYpInitLocked();
    tarnLockLeave(tarnDir.ypLock);
    tarnLockLeave(tarnDir.wpLock);
    return 0;
}

void tarnHashShutdown(void) {
    destroyLocks();
}
