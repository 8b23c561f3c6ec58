// Yellow pages: one category per function class, each with its functions in order of first
// appearance, and per device a chain of function-index blocks that finds a function by its
// index within the device (slot i mod 6 of the (i div 6)-th block).
//
// Yellow-pages operations read the white pages (device indexes), so they take the
// white-pages lock before their own, the same order as the white-pages sweep.
#include "core/tarnhash_table.h"

#include "core/tarndebug.h"

#include <string.h>

// Records functions in two ways: in one list per class, and, for those with a known index on a
// known device, in a per-device chain that leads from the index to the block. tarnYpRegister fills
// both, tarnYpSetValueByIndex goes through the chain, and name lookups and listings walk the class
// lists with a cursor. Callers see a function as a descriptor made of two dictionary references.
// Block pointers and cursors are good just while the locks are held, since a sweep can free the
// blocks.
static const char *const TAG = "tarnhash";

// Twice the number of blocks, because the cursor spends one step on leaving a category and another
// on entering the next.
#define MAX_WALK (4 * TARN_DICT_ENTRIES)

static tarnCategoryBlock *categoryBlock(uint16_t number) {
    tarnBlock *b = tarnBlockAt(number);
    if (!b) return nullptr;
    if (b->head.kind != TARN_BLK_CATEGORY) {
        tarnAssertFailed(TAG, __LINE__);
        return nullptr;
    }
    return &b->category;
}

static tarnYpBlock *ypBlock(uint16_t number) {
    tarnBlock *b = tarnBlockAt(number);
    if (!b) return nullptr;
    if (b->head.kind != TARN_BLK_YP && b->head.kind != TARN_BLK_YP_SENSOR) {
        tarnAssertFailed(TAG, __LINE__);
        return nullptr;
    }
    return &b->yp;
}

static tarnFunIndexBlock *funIndexBlock(uint16_t number) {
    tarnBlock *b = tarnBlockAt(number);
    if (!b) return nullptr;
    if (b->head.kind != TARN_BLK_FUNINDEX) {
        tarnAssertFailed(TAG, __LINE__);
        return nullptr;
    }
    return &b->funIndex;
}

// The serial is the low half and functionId the high half: 0x0012 and 0x0034 give 0x00340012. A
// functionId below 0x8000 keeps the value from being negative, as the failure results of
// tarnYpResolve are.
static tarnFunctionDescriptor descriptorOf(const tarnYpBlock *e) {
    return (tarnFunctionDescriptor)((uint32_t)e->serial | ((uint32_t)e->functionId << 16));
}

static void lockBoth(void) {
    tarnLockEnter(tarnDir.wpLock);
    tarnLockEnter(tarnDir.ypLock);
}

static void unlockBoth(void) {
    tarnLockLeave(tarnDir.ypLock);
    tarnLockLeave(tarnDir.wpLock);
}

// ---- categories ----

static uint16_t findCategoryLocked(tarnStrRef className, uint16_t *last) {
    uint16_t n = tarnDir.categoryFirst;
    // When the class is not found, last ends up as the tail of the list, or 0 for an empty list,
    // ready for createCategoryLocked to append to.
    if (last) *last = 0;
    for (int steps = 0; n && steps < MAX_WALK; steps++) {
        tarnCategoryBlock *c = categoryBlock(n);
        if (!c) return 0;
        if (c->className == className) return n;
        if (last) *last = n;
        n = c->link;
    }
    return 0;
}

static uint16_t createCategoryLocked(tarnStrRef className, uint16_t last) {
    // The number is stored in one byte, so 256 categories, 0 to 255, are the limit.
    if (tarnDir.nextCategory > 255) {
        tarnAssertFailed(TAG, __LINE__);
        return 0;
    }
    uint16_t n = tarnBlockAlloc();
    if (!n) return 0;
    tarnCategoryBlock *c = &tarnBlockAt(n)->category;
    c->number = (uint8_t)tarnDir.nextCategory++;
    c->kind = TARN_BLK_CATEGORY;
    c->className = className;
    c->firstEntry = 0;
    if (last)
        tarnBlockAt(last)->category.link = n;
    else
        tarnDir.categoryFirst = n;
    return n;
}

void tarnYpInitLocked(void) {
    tarnDir.categoryFirst = 0;
    tarnDir.nextCategory = 0;
    createCategoryLocked(TARN_REF_MODULE_CLASS, 0);
}

// ---- walking functions ----

enum Scope { SCOPE_CLASS, SCOPE_ALL, SCOPE_SENSORS };

// Visits functions category by category, in list order.
typedef struct tarnYpCursor {
    uint16_t category;
    uint16_t entry;
    int steps;
    int scope;
    int skipModule;
} tarnYpCursor;

// Moves to category n, or past it to the next one the cursor takes.
static void cursorEnter(tarnYpCursor *c, uint16_t n) {
    c->entry = 0;
    // An empty category is entered too, with entry 0, and cursorNext then moves on from it.
    for (; n && c->steps++ < MAX_WALK;) {
        tarnCategoryBlock *cat = categoryBlock(n);
        if (!cat) break;
        if (!(c->skipModule && cat->className == TARN_REF_MODULE_CLASS)) {
            c->category = n;
            c->entry = cat->firstEntry;
            return;
        }
        if (c->scope == SCOPE_CLASS) break;
        n = cat->link;
    }
    c->category = 0;
}

static void cursorStart(tarnYpCursor *c, int scope, uint16_t onlyCategory, int skipModule) {
    c->scope = scope;
    c->skipModule = skipModule;
    c->steps = 0;
    cursorEnter(c, scope == SCOPE_CLASS ? onlyCategory : tarnDir.categoryFirst);
}

// Returns the next function in scope, or null at the end. When a category runs out, the class
// scope stops, while the wider scopes go on to the next category. Steps add up over the whole
// walk, so a list that loops still comes to an end.
static tarnYpBlock *cursorNext(tarnYpCursor *c) {
    while (c->category && c->steps++ < MAX_WALK) {
        if (c->entry) {
            tarnYpBlock *e = ypBlock(c->entry);
            if (!e) return nullptr;
            c->entry = e->link;
            if (c->scope == SCOPE_SENSORS && e->kind != TARN_BLK_YP_SENSOR) continue;
            return e;
        }
        if (c->scope == SCOPE_CLASS) return nullptr;
        tarnCategoryBlock *cat = categoryBlock(c->category);
        cursorEnter(c, cat ? cat->link : 0);
    }
    return nullptr;
}

// ---- registration ----

static void linkFunctionLocked(int deviceIndex, int functionIndex, uint16_t entry) {
    // Index 13 goes to slot 1 of the third block, as 13 / 6 is 2 and 13 % 6 is 1. Blocks the chain
    // lacks up to that position are added on the way.
    int blockPos = functionIndex / TARN_FUNINDEX_SLOTS;
    uint16_t *link = &tarnDir.deviceFunIndex[deviceIndex];
    for (int k = 0;; k++) {
        if (!*link) {
            uint16_t n = tarnBlockAlloc();
            // The function then stays in its category, where lookups by name find it, but it
            // cannot be reached by index.
            if (!n) return;
            tarnBlockAt(n)->funIndex.kind = TARN_BLK_FUNINDEX;
            *link = n;
        }
        tarnFunIndexBlock *b = funIndexBlock(*link);
        if (!b) return;
        if (k == blockPos) {
            b->entries[functionIndex % TARN_FUNINDEX_SLOTS] = entry;
            return;
        }
        link = &b->link;
    }
}

// Returns 0 both for a chain that is too short and for an unfilled slot, since new index blocks
// start out zeroed.
static uint16_t functionAtLocked(int deviceIndex, int functionIndex) {
    uint16_t n = tarnDir.deviceFunIndex[deviceIndex];
    for (int k = 0; n; k++) {
        tarnFunIndexBlock *b = funIndexBlock(n);
        if (!b) return 0;
        if (k == functionIndex / TARN_FUNINDEX_SLOTS)
            return b->entries[functionIndex % TARN_FUNINDEX_SLOTS];
        n = b->link;
    }
    return 0;
}

// Adds a function, or updates the one with the same class, serial and functionId. Returns 1 when
// the function is new or its kind, logical name or value changed; a new index alone does not
// count. The class is created on first use, and the device need not be in the white pages yet.
int tarnYpRegister(tarnStrRef className, tarnStrRef serial, tarnStrRef functionId, int logicalName,
                   int baseType, int functionIndex, const char *advertisedValue) {
    if (!tarnDirReady()) return TARN_NOT_INITIALIZED;
    if (className == TARN_INVALID_REF || serial == TARN_INVALID_REF ||
        functionId == TARN_INVALID_REF)
        return TARN_INVALID_ARGUMENT;
    int changed = 0;
    lockBoth();
    uint16_t lastCategory;
    uint16_t cat = findCategoryLocked(className, &lastCategory);
    if (!cat) cat = createCategoryLocked(className, lastCategory);
    tarnCategoryBlock *c = cat ? categoryBlock(cat) : nullptr;
    if (!c) {
        unlockBoth();
        return TARN_EXHAUSTED;
    }

    uint16_t n = c->firstEntry, last = 0;
    tarnYpBlock *e = nullptr;
    for (int steps = 0; n && steps < MAX_WALK; steps++) {
        e = ypBlock(n);
        if (!e) break;
        if (e->serial == serial && e->functionId == functionId) break;
        last = n;
        n = e->link;
        e = nullptr;
    }
    // A baseType other than 0 and 1 counts as unknown: a new function starts as a plain one, and
    // an existing one keeps its kind.
    uint8_t kind = baseType == 1 ? TARN_BLK_YP_SENSOR : TARN_BLK_YP;
    if (!e) {
        n = tarnBlockAlloc();
        if (!n) {
            unlockBoth();
            return TARN_EXHAUSTED;
        }
        e = &tarnBlockAt(n)->yp;
        e->functionInfo = TARN_FUNINDEX_UNKNOWN;
        e->kind = kind;
        e->serial = serial;
        e->functionId = functionId;
        e->logicalName = TARN_REF_EMPTY;
        if (last)
            tarnBlockAt(last)->yp.link = n;
        else
            c->firstEntry = n;
        changed = 1;
    } else if ((baseType == 0 || baseType == 1) && e->kind != kind) {
        // A function first seen without its base type (a notification) learns it later.
        e->kind = kind;
        changed = 1;
    }
    if (logicalName >= 0 && logicalName != TARN_INVALID_REF && e->logicalName != logicalName) {
        e->logicalName = (tarnStrRef)logicalName;
        changed = 1;
    }
    if (className != TARN_REF_MODULE_CLASS) {
        if (functionIndex >= 0 && functionIndex <= TARN_FUNINDEX_UNKNOWN)
            e->functionInfo = (uint8_t)((e->functionInfo & 0xF0) | functionIndex);
        // Taken from the stored info and not from the argument, so a function registered before
        // its device gets its slot at a later registration, even one that passes no index.
        int index = e->functionInfo & TARN_FUNINFO_INDEX_MASK;
        uint16_t device = tarnWpFindLocked(serial);
        // An unknown index has no slot: linking it would shadow function 15 of the device.
        if (device && index != TARN_FUNINDEX_UNKNOWN)
            linkFunctionLocked(tarnBlockAt(device)->wp.deviceIndex, index, n);
    }
    // Compared and copied as raw bytes, so the caller's buffer must hold at least
    // TARN_YP_VALUE_SIZE bytes even for a shorter text.
    if (advertisedValue && memcmp(e->value, advertisedValue, TARN_YP_VALUE_SIZE) != 0) {
        memcpy(e->value, advertisedValue, TARN_YP_VALUE_SIZE);
        changed = 1;
    }
    unlockBoth();
    return changed;
}

// Finds the function through the device's index chain. descriptorOut is set even when nothing
// changes, so a null value makes this a plain lookup. Returns 1 when the value or the info byte
// differs from the stored one.
int tarnYpSetValueByIndex(int deviceIndex, int functionInfo, const char *value,
                          tarnFunctionDescriptor *descriptorOut) {
    if (descriptorOut) *descriptorOut = -1;
    if (!tarnDirReady() || deviceIndex < 0 || deviceIndex >= TARN_MAX_DEVICES) return 0;
    int changed = 0;
    lockBoth();
    if (tarnDir.deviceWp[deviceIndex]) {
        uint16_t n = functionAtLocked(deviceIndex, functionInfo & TARN_FUNINFO_INDEX_MASK);
        tarnYpBlock *e = n ? ypBlock(n) : nullptr;
        if (e) {
            if (descriptorOut) *descriptorOut = descriptorOf(e);
            if (value) {
                if (memcmp(e->value, value, TARN_YP_VALUE_SIZE) != 0) {
                    memcpy(e->value, value, TARN_YP_VALUE_SIZE);
                    changed = 1;
                }
                if (e->functionInfo != (uint8_t)functionInfo) {
                    // Replaces the whole byte, including the upper bits that tarnYpRegister
                    // preserves.
                    e->functionInfo = (uint8_t)functionInfo;
                    changed = 1;
                }
            }
        }
    }
    unlockBoth();
    return changed;
}

// Walks every category, because the index chain does not hold Module functions or those with an
// unknown index.
void tarnYpRemoveDeviceLocked(tarnStrRef serial, int deviceIndex) {
    uint16_t cat = tarnDir.categoryFirst;
    for (int steps = 0; cat && steps < MAX_WALK; steps++) {
        tarnCategoryBlock *c = categoryBlock(cat);
        if (!c) break;
        uint16_t prev = 0, n = c->firstEntry;
        for (int s = 0; n && s < MAX_WALK; s++) {
            tarnYpBlock *e = ypBlock(n);
            if (!e) break;
            uint16_t next = e->link;
            if (e->serial == serial) {
                if (prev)
                    tarnBlockAt(prev)->yp.link = next;
                else
                    c->firstEntry = next;
                tarnBlockFree(n);
            } else {
                prev = n;
            }
            n = next;
        }
        cat = c->link;
    }
    if (deviceIndex < 0 || deviceIndex >= TARN_MAX_DEVICES) return;
    // The slots of this chain name functions freed above, so its blocks have to go as well.
    uint16_t n = tarnDir.deviceFunIndex[deviceIndex];
    for (int steps = 0; n && steps < MAX_WALK; steps++) {
        tarnFunIndexBlock *b = funIndexBlock(n);
        if (!b) break;
        uint16_t next = b->link;
        tarnBlockFree(n);
        n = next;
    }
    tarnDir.deviceFunIndex[deviceIndex] = 0;
}

// ---- lookups ----

static int scopeOf(const char *className) {
    // A null class or "Function" covers all classes, and "Sensor" covers functions of the sensor
    // kind whatever their class. Other names stand for one category.
    if (!className || strcmp(className, "Function") == 0) return SCOPE_ALL;
    if (strcmp(className, "Sensor") == 0) return SCOPE_SENSORS;
    return SCOPE_CLASS;
}

// Returns -1 when no function fits and -2 when the class is unknown. A name with a dot is read as
// device.function, and nothing before the dot means any device. A name without a dot is tried as a
// function's logical name, then as a device. The dictionary lookups are test-only, so unknown
// names do not use up entries.
tarnFunctionDescriptor tarnYpResolve(const char *className, const char *name) {
    if (!tarnDirReady() || !className || !name) return -1;
    int scope = scopeOf(className);
    tarnStrRef classRef = TARN_INVALID_REF;
    if (scope == SCOPE_CLASS) {
        classRef = tarnDictPut(className, -1, 1);
        if (classRef == TARN_INVALID_REF) return -2;
    }
    tarnFunctionDescriptor result = -1;
    lockBoth();
    uint16_t cat = 0;
    if (scope == SCOPE_CLASS) {
        cat = findCategoryLocked(classRef, nullptr);
        if (!cat) {
            unlockBoth();
            return -2;
        }
    }
    tarnYpCursor cursor;
    tarnYpBlock *e;
    tarnStrRef functionRef;
    int serial = -1; // any device
    const char *dot = strchr(name, '.');
    if (dot) {
        functionRef = tarnDictPut(dot + 1, -1, 1);
        if (functionRef == TARN_INVALID_REF) goto done;
        if (dot > name) {
            tarnStrRef device = tarnDictPut(name, (int)(dot - name), 1);
            // tarnWpResolve enters wpLock while this thread already holds it, so the lock has to
            // allow re-entry.
            serial = device == TARN_INVALID_REF ? -1 : tarnWpResolve(device);
            // An unresolved device has to stop here, because a serial of -1 would match functions
            // of any device in the search below.
            if (serial < 0) goto done;
        }
    } else {
        tarnStrRef nameRef = tarnDictPut(name, -1, 1);
        if (nameRef == TARN_INVALID_REF) goto done;
        if (nameRef != TARN_REF_EMPTY) {
            cursorStart(&cursor, scope, cat, 0);
            while ((e = cursorNext(&cursor)) != nullptr) {
                if (e->logicalName == nameRef) {
                    result = descriptorOf(e);
                    goto done;
                }
            }
        }
        // A bare device name stands for the class's own function of that device.
        char function[TARN_DICT_KEY_SIZE + 1];
        size_t len = strlen(className);
        if (len > TARN_DICT_KEY_SIZE) len = TARN_DICT_KEY_SIZE;
        memcpy(function, className, len);
        function[len] = 0;
        // "HubPort" becomes "hubPort", the functionId to look for on the named device.
        if (function[0] >= 'A' && function[0] <= 'Z') function[0] = (char)(function[0] + 32);
        functionRef = tarnDictPut(function, -1, 1);
        serial = tarnWpResolve(nameRef);
        if (functionRef == TARN_INVALID_REF || serial < 0) goto done;
    }

    cursorStart(&cursor, scope, cat, 0);
    while ((e = cursorNext(&cursor)) != nullptr) {
        if ((serial < 0 || e->serial == serial) && e->functionId == functionRef) {
            result = descriptorOf(e);
            goto done;
        }
    }
    // A functionId match has priority; just after that fails is the same reference tried as a
    // logical name. The empty one is excluded because unnamed functions carry it.
    if (scope == SCOPE_CLASS && functionRef != TARN_REF_EMPTY) {
        cursorStart(&cursor, scope, cat, 0);
        while ((e = cursorNext(&cursor)) != nullptr) {
            if ((serial < 0 || e->serial == serial) && e->logicalName == functionRef) {
                result = descriptorOf(e);
                goto done;
            }
        }
    }
done:
    unlockBoth();
    return result;
}

// Lists the functions after previous, or from the start when previous is 0. bufferSize and
// neededSize are in bytes, and neededSize includes matches that did not fit: with three matches
// and room for two, 2 is returned and neededSize covers three.
int tarnYpList(const char *className, int serialFilter, tarnFunctionDescriptor previous,
               tarnFunctionDescriptor *buffer, int bufferSize, int *neededSize) {
    if (neededSize) *neededSize = 0;
    if (!tarnDirReady()) return 0;
    int scope = scopeOf(className);
    tarnStrRef classRef = TARN_INVALID_REF;
    if (scope == SCOPE_CLASS) {
        classRef = tarnDictPut(className, -1, 1);
        if (classRef == TARN_INVALID_REF) return 0;
    }
    int written = 0, matches = 0;
    lockBoth();
    uint16_t cat = scope == SCOPE_CLASS ? findCategoryLocked(classRef, nullptr) : 0;
    if (scope != SCOPE_CLASS || cat) {
        int started = previous == 0;
        tarnYpCursor cursor;
        // The wide scopes leave out Module; its functions are listed when the class is asked for
        // by name.
        cursorStart(&cursor, scope, cat, scope != SCOPE_CLASS);
        tarnYpBlock *e;
        while ((e = cursorNext(&cursor)) != nullptr) {
            if (serialFilter >= 0 && e->serial != serialFilter) continue;
            tarnFunctionDescriptor d = descriptorOf(e);
            // Skips up to and including previous. If previous is no longer listed, or the serial
            // filter excludes it, the result is empty.
            if (!started) {
                started = d == previous;
                continue;
            }
            matches++;
            if (buffer && (written + 1) * (int)sizeof d <= bufferSize) buffer[written++] = d;
        }
    }
    unlockBoth();
    if (neededSize) *neededSize = matches * (int)sizeof(tarnFunctionDescriptor);
    return written;
}

// "hubPort12" becomes "HubPort" and 7 is returned. The id is cut to size - 1 characters first. The
// stripping drops trailing characters with codes up to that of '9', so signs such as '-' and '.'
// go as well as digits.
int tarnFunctionIdToClass(const char *functionId, char *className, int size) {
    if (!className || size <= 0) return 0;
    int len = 0;
    if (functionId) {
        while (len < size - 1 && functionId[len]) len++;
        memcpy(className, functionId, (size_t)len);
    }
    while (len > 0 && (unsigned char)className[len - 1] <= '9') len--;
    className[len] = 0;
    if (className[0] >= 'a' && className[0] <= 'z') className[0] = (char)(className[0] - 32);
    return len;
}

// The class is derived from the functionId, so a single category is searched. The name buffers
// need TARN_NAME_SIZE bytes and value needs TARN_YP_VALUE_SIZE + 1. On failure value is set to an
// empty text, while the other buffers stay untouched.
int tarnYpDescribe(tarnFunctionDescriptor function, char *serial, char *functionId, char *baseClass,
                   char *logicalName, char *value) {
    if (value) value[0] = 0;
    if (!tarnDirReady() || function < 0) return -1;
    tarnStrRef serialRef = (tarnStrRef)(function & 0xFFFF);
    tarnStrRef functionRef = (tarnStrRef)((uint32_t)function >> 16);
    char text[TARN_DICT_KEY_SIZE + 1];
    if (tarnDictText(functionRef, text, sizeof text) < 0) return -1;
    char className[TARN_DICT_KEY_SIZE + 1];
    tarnFunctionIdToClass(text, className, sizeof className);
    tarnStrRef classRef = tarnDictPut(className, -1, 1);
    if (classRef == TARN_INVALID_REF) return -1;

    tarnYpBlock found;
    int ok = 0;
    lockBoth();
    uint16_t cat = findCategoryLocked(classRef, nullptr);
    if (cat) {
        tarnYpCursor cursor;
        cursorStart(&cursor, SCOPE_CLASS, cat, 0);
        tarnYpBlock *e;
        while ((e = cursorNext(&cursor)) != nullptr) {
            if (e->serial == serialRef && e->functionId == functionRef) {
                // Copied while the locks are held, since the block may be changed or freed once
                // they are released.
                found = *e;
                ok = 1;
                break;
            }
        }
    }
    unlockBoth();
    if (!ok) return -1;

    if (serial) tarnDictText(found.serial, serial, TARN_NAME_SIZE);
    if (functionId) tarnDictText(found.functionId, functionId, TARN_NAME_SIZE);
    if (baseClass) strcpy(baseClass, found.kind == TARN_BLK_YP_SENSOR ? "Sensor" : "Function");
    if (logicalName) tarnDictText(found.logicalName, logicalName, TARN_NAME_SIZE);
    if (value) {
        memcpy(value, found.value, TARN_YP_VALUE_SIZE);
        value[TARN_YP_VALUE_SIZE] = 0;
    }
    return 0;
}
