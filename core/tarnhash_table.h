// Inside the dictionary: the table, the block layouts and the directory's state, shared by
// the tarnhash_*.cpp files (and read by their tests).
#pragma once

#include "core/tarncontext.h"
#include "core/tarnhash.h"
#include "platform/lock.h"

#include <stdint.h>

typedef struct tarnDictEntry {
    uint16_t hash;
    uint16_t next; // 0: unused bucket head; 0xFFFF: end of chain; else the next entry
    uint8_t key[TARN_DICT_KEY_SIZE];
} tarnDictEntry;

#define TARN_DICT_NEXT_UNUSED 0
#define TARN_DICT_NEXT_END 0xFFFF

// Block kinds (byte 1 of every block).
#define TARN_BLK_FREE 0x00
#define TARN_BLK_WP 0xF0
#define TARN_BLK_CATEGORY 0xF1
#define TARN_BLK_FUNINDEX 0xF2
#define TARN_BLK_YP 0xF3
#define TARN_BLK_YP_SENSOR 0xF4

// White-pages flags
#define TARN_WPF_BEACON 1
#define TARN_WPF_REMOVAL 2

#define TARN_FUNINDEX_SLOTS 6

// Every block starts with a small kind-specific value, its kind and the link to the next
// block of its list (0 = end).
typedef struct tarnBlockHead {
    uint8_t small;
    uint8_t kind;
    uint16_t link;
} tarnBlockHead;

typedef struct tarnWpBlock {
    uint8_t deviceIndex;
    uint8_t kind;
    uint16_t link;
    tarnStrRef serial;
    tarnStrRef logicalName;
    tarnStrRef productName;
    uint16_t productId;
    tarnUrlRef url;
    uint16_t flags;
} tarnWpBlock;

typedef struct tarnCategoryBlock {
    uint8_t number;
    uint8_t kind;
    uint16_t link;
    tarnStrRef className;
    uint16_t firstEntry;
    uint8_t unused[8];
} tarnCategoryBlock;

typedef struct tarnYpBlock {
    uint8_t functionInfo;
    uint8_t kind;
    uint16_t link;
    tarnStrRef serial; // with functionId: the tarnFunctionDescriptor
    tarnStrRef functionId;
    tarnStrRef logicalName;
    uint8_t value[TARN_YP_VALUE_SIZE];
} tarnYpBlock;

typedef struct tarnFunIndexBlock {
    uint8_t unused;
    uint8_t kind;
    uint16_t link;
    uint16_t entries[TARN_FUNINDEX_SLOTS];
} tarnFunIndexBlock;

typedef union tarnBlock {
    tarnBlockHead head;
    tarnWpBlock wp;
    tarnCategoryBlock category;
    tarnYpBlock yp;
    tarnFunIndexBlock funIndex;
    uint8_t bytes[16];
} tarnBlock;

// One table entry is either a dictionary key or two blocks (numbers 2e and 2e+1).
typedef union tarnDictSlot {
    tarnDictEntry entry;
    tarnBlock blocks[2];
} tarnDictSlot;

static_assert(sizeof(tarnDictEntry) == 32, "dictionary entries are 32 bytes");
static_assert(sizeof(tarnBlock) == 16, "blocks are 16 bytes");
static_assert(sizeof(tarnDictSlot) == 32, "an entry holds two blocks");

typedef struct tarnDirectory {
    tarnLock *dictLock;  // entries and the entry counter
    tarnLock *blockLock; // the free list
    tarnLock *wpLock;    // white pages and the device-index maps
    tarnLock *ypLock;    // yellow pages and the function-index chains

    int entriesUsed; // next entry the counter hands out
    uint16_t freeBlocks;

    uint16_t wpFirst;
    uint16_t categoryFirst;
    int nextCategory;

    uint16_t deviceWp[TARN_MAX_DEVICES];
    uint16_t deviceFunIndex[TARN_MAX_DEVICES];
    uint32_t deviceInUse[TARN_MAX_DEVICES / 32];
    int deviceHint; // lowest free device index; TARN_MAX_DEVICES when all are taken

    int markingInProgress;
    int sweepDue;
} tarnDirectory;

extern tarnDictSlot tarnDictTable[TARN_DICT_ENTRIES];
extern tarnDirectory tarnDir;

// False before tarnHashInit and after tarnHashShutdown.
static inline int tarnDirReady(void) {
    return tarnDir.dictLock != nullptr;
}

// A block by number, or null (with an assertion) for a number that is no block.
tarnBlock *tarnBlockAt(uint16_t number);
// A cleared block, or 0 when the table is full (logged as an assertion).
uint16_t tarnBlockAlloc(void);
void tarnBlockFree(uint16_t number);

// Called with the white-pages lock held.
uint16_t tarnWpFindLocked(tarnStrRef serial);
// Called with the white-pages and yellow-pages locks held: drops every function of a device
// and the device's function-index chain.
void tarnYpRemoveDeviceLocked(tarnStrRef serial, int deviceIndex);
void tarnYpInitLocked(void);
