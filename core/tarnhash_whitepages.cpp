// White pages: one entry per known device, in order of first appearance, and the maps from
// device index to entry and to the device's function-index chain.
#include "core/tarnhash_table.h"

#include "core/tarncontext.h"
#include "core/tarndebug.h"
#include "core/tarnmemory.h"
#include "core/tarnurl.h"

#include <string.h>

// Keeps the list of known devices and gives each a small index that the function chains and device
// records are keyed by. A registration adds or refreshes a device. A removal marks it, runs the
// callback with the lock released, and leaves the sweep to the last marker that finishes. wpLock
// guards the list; the sweep takes ypLock, deviceRecordLock and the block locks inside it, so code
// that holds one of those must not start waiting for wpLock.
static const char *const TAG = "tarnhash";

// Removal marks that may be in progress at once (a removal callback may mark more devices).
#define MAX_MARKING 128
// No list in the table can be longer than the number of blocks it holds.
#define MAX_WALK (2 * TARN_DICT_ENTRIES)

// The kind check stops a walk that has strayed into a free block or a block of another list.
static tarnWpBlock *wpBlock(uint16_t number) {
    tarnBlock *b = tarnBlockAt(number);
    if (!b) return nullptr;
    if (b->head.kind != TARN_BLK_WP) {
        tarnAssertFailed(TAG, __LINE__);
        return nullptr;
    }
    return &b->wp;
}

// Returns 0, which is no valid block number, for an unknown serial or a damaged list.
uint16_t tarnWpFindLocked(tarnStrRef serial) {
    uint16_t n = tarnDir.wpFirst;
    for (int steps = 0; n && steps < MAX_WALK; steps++) {
        tarnWpBlock *e = wpBlock(n);
        if (!e) return 0;
        if (e->serial == serial) return n;
        n = e->link;
    }
    return 0;
}

static int deviceIndexInUse(int idx) {
    return (tarnDir.deviceInUse[idx >> 5] >> (idx & 31)) & 1;
}

// deviceHint is the lowest free index. With 0, 1 and 3 in use it is 2, and taking 2 moves it past
// 3 to 4. Returns -1 once the hint reaches TARN_MAX_DEVICES.
static int takeDeviceIndex(void) {
    int idx = tarnDir.deviceHint;
    if (idx >= TARN_MAX_DEVICES) return -1;
    tarnDir.deviceInUse[idx >> 5] |= 1u << (idx & 31);
    int next = idx + 1;
    while (next < TARN_MAX_DEVICES && deviceIndexInUse(next)) next++;
    tarnDir.deviceHint = next;
    return idx;
}

static void releaseDeviceIndex(int idx) {
    tarnDir.deviceInUse[idx >> 5] &= ~(1u << (idx & 31));
    // A lower index becomes the new lowest free one; releasing an index above the hint leaves the
    // hint correct.
    if (idx < tarnDir.deviceHint) tarnDir.deviceHint = idx;
}

static void appendLocked(uint16_t number) {
    if (!tarnDir.wpFirst) {
        tarnDir.wpFirst = number;
        return;
    }
    uint16_t n = tarnDir.wpFirst;
    for (int steps = 0; steps < MAX_WALK; steps++) {
        tarnWpBlock *e = wpBlock(n);
        if (!e) return;
        if (!e->link) {
            e->link = number;
            return;
        }
        n = e->link;
    }
}

// Returns flags for a changed name or beacon state; a new device reports both. A negative name, a
// productId of 0 and a negative beacon leave the stored value alone, while url is overwritten on
// every call.
int tarnWpRegister(tarnStrRef serial, int logicalName, int productName, int productId,
                   tarnUrlRef url, int beacon) {
    if (!tarnDirReady()) return TARN_NOT_INITIALIZED;
    // The empty serial marks a free device record, so it cannot name a device.
    if (serial == TARN_INVALID_REF || serial == TARN_REF_EMPTY) return TARN_INVALID_ARGUMENT;
    tarnContext *ctx = tarnContextGet();
    int result = 0;

    tarnLockEnter(tarnDir.wpLock);
    uint16_t n = tarnWpFindLocked(serial);
    if (!n) {
        // Tested before the block is allocated, so that a full index map does not cost a block.
        // wpLock stays held, so takeDeviceIndex below cannot fail.
        if (tarnDir.deviceHint >= TARN_MAX_DEVICES) {
            tarnLockLeave(tarnDir.wpLock);
            tarnAssertFailed(TAG, __LINE__);
            return TARN_EXHAUSTED;
        }
        n = tarnBlockAlloc();
        if (!n) {
            tarnLockLeave(tarnDir.wpLock);
            return TARN_EXHAUSTED;
        }
        int idx = takeDeviceIndex();
        if (ctx) {
            tarnLockEnter(ctx->deviceRecordLock);
            memset(&ctx->devices[idx], 0, sizeof ctx->devices[idx]);
            ctx->devices[idx].serial = serial;
            tarnLockLeave(ctx->deviceRecordLock);
        }
        tarnDir.deviceWp[idx] = n;
        tarnDir.deviceFunIndex[idx] = 0;
        tarnWpBlock *e = &tarnBlockAt(n)->wp;
        // The index is stored in one byte, so TARN_MAX_DEVICES must not exceed 256.
        e->deviceIndex = (uint8_t)idx;
        e->kind = TARN_BLK_WP;
        e->link = 0;
        e->serial = serial;
        e->logicalName = TARN_REF_EMPTY;
        e->productName = TARN_REF_EMPTY;
        e->productId = 0;
        e->url = url;
        e->flags = 0;
        // Linked after kind and link are set, because later walks check the kind and take a link
        // of 0 as the end of the list.
        appendLocked(n);
        result = TARN_WP_NAME_CHANGED | TARN_WP_BEACON_CHANGED;
    }
    tarnWpBlock *e = &tarnBlockAt(n)->wp;
    if (logicalName >= 0 && logicalName != TARN_INVALID_REF && e->logicalName != logicalName) {
        e->logicalName = (tarnStrRef)logicalName;
        result |= TARN_WP_NAME_CHANGED;
    }
    if (productName >= 0 && productName != TARN_INVALID_REF)
        e->productName = (tarnStrRef)productName;
    if (productId != 0) e->productId = (uint16_t)productId;
    e->url = url;
    // Any registration clears a pending removal mark: the device has been seen again.
    if (beacon < 0) {
        e->flags &= TARN_WPF_BEACON;
    } else {
        uint16_t before = e->flags & TARN_WPF_BEACON;
        e->flags = beacon ? TARN_WPF_BEACON : 0;
        if (before != e->flags) result |= TARN_WP_BEACON_CHANGED;
    }
    tarnLockLeave(tarnDir.wpLock);
    return result;
}

// Deletes every marked device; its device index goes back to the pool.
static void sweepLocked(void) {
    tarnContext *ctx = tarnContextGet();
    tarnLockEnter(tarnDir.ypLock);
    uint16_t prev = 0;
    uint16_t n = tarnDir.wpFirst;
    for (int steps = 0; n && steps < MAX_WALK; steps++) {
        tarnWpBlock *e = wpBlock(n);
        if (!e) break;
        // Read now, because tarnBlockFree overwrites link.
        uint16_t next = e->link;
        if (!(e->flags & TARN_WPF_REMOVAL)) {
            prev = n;
            n = next;
            continue;
        }
        int idx = e->deviceIndex;
        // Must run while the index still belongs to this device, as it frees the chain found
        // through deviceFunIndex[idx].
        tarnYpRemoveDeviceLocked(e->serial, idx);
        if (prev)
            tarnBlockAt(prev)->wp.link = next;
        else
            tarnDir.wpFirst = next;
        tarnDir.deviceWp[idx] = 0;
        tarnDir.deviceFunIndex[idx] = 0;
        releaseDeviceIndex(idx);
        if (ctx) {
            tarnLockEnter(ctx->deviceRecordLock);
            ctx->devices[idx].serial = TARN_EMPTY_REF;
            tarnLockLeave(ctx->deviceRecordLock);
        }
        tarnBlockFree(n);
        n = next;
    }
    tarnLockLeave(tarnDir.ypLock);
}

// Removals can nest. If the callback for A marks B, the count reaches 2; B's call brings it back
// to 1 without sweeping, and A's call brings it to 0 and sweeps both. A device already marked gets
// no second callback, and one that registers again during its callback loses the mark and survives
// the sweep.
void tarnWpMarkForRemoval(tarnStrRef serial) {
    if (!tarnDirReady()) return;
    tarnLockEnter(tarnDir.wpLock);
    // Counted even for an unknown serial, to balance the decrement at the end.
    tarnDir.markingInProgress++;
    int tooDeep = tarnDir.markingInProgress > MAX_MARKING;
    int raise = 0;
    uint16_t n = tarnWpFindLocked(serial);
    if (n) {
        tarnWpBlock *e = &tarnBlockAt(n)->wp;
        if (!(e->flags & TARN_WPF_REMOVAL)) {
            e->flags |= TARN_WPF_REMOVAL;
            tarnDir.sweepDue = 1;
            raise = 1;
        }
    }
    tarnLockLeave(tarnDir.wpLock);
    if (tooDeep) tarnAssertFailed(TAG, __LINE__);

    // The device stays in the directory while its callback runs, so that the callback can
    // still describe it.
    if (raise) tarnCallDeviceRemoval(serial);

    tarnLockEnter(tarnDir.wpLock);
    if (--tarnDir.markingInProgress == 0 && tarnDir.sweepDue) {
        sweepLocked();
        tarnDir.sweepDue = 0;
    }
    tarnLockLeave(tarnDir.wpLock);
}

int tarnWpDeviceIndex(tarnStrRef serial) {
    if (!tarnDirReady()) return -1;
    tarnLockEnter(tarnDir.wpLock);
    uint16_t n = tarnWpFindLocked(serial);
    int idx = n ? tarnBlockAt(n)->wp.deviceIndex : -1;
    tarnLockLeave(tarnDir.wpLock);
    return idx;
}

// Accepts a serial or a logical name and returns the serial, or -1. A serial match ends the walk
// and beats a name match; among devices sharing a logical name the last in the list wins, because
// the walk goes on after a name match.
int tarnWpResolve(tarnStrRef ref) {
    // Devices without a logical name carry the empty one; it names none of them.
    if (!tarnDirReady() || ref == TARN_INVALID_REF || ref == TARN_REF_EMPTY) return -1;
    int found = -1;
    tarnLockEnter(tarnDir.wpLock);
    uint16_t n = tarnDir.wpFirst;
    for (int steps = 0; n && steps < MAX_WALK; steps++) {
        tarnWpBlock *e = wpBlock(n);
        if (!e) break;
        if (e->serial == ref) {
            found = ref;
            break;
        }
        if (e->logicalName == ref) found = e->serial;
        n = e->link;
    }
    tarnLockLeave(tarnDir.wpLock);
    return found;
}

tarnUrlRef tarnWpDeviceUrl(tarnStrRef serial) {
    if (!tarnDirReady()) return TARN_INVALID_REF;
    tarnLockEnter(tarnDir.wpLock);
    uint16_t n = tarnWpFindLocked(serial);
    tarnUrlRef url = n ? tarnBlockAt(n)->wp.url : (tarnUrlRef)TARN_INVALID_REF;
    tarnLockLeave(tarnDir.wpLock);
    return url;
}

// A null out just asks whether the device exists. For an unknown serial, out is left untouched.
int tarnWpGet(tarnStrRef serial, tarnWpFields *out) {
    if (!tarnDirReady()) return -1;
    tarnLockEnter(tarnDir.wpLock);
    uint16_t n = tarnWpFindLocked(serial);
    if (n && out) {
        const tarnWpBlock *e = &tarnBlockAt(n)->wp;
        out->deviceIndex = e->deviceIndex;
        out->logicalName = e->logicalName;
        out->productName = e->productName;
        out->productId = e->productId;
        out->url = e->url;
        out->beacon = e->flags & TARN_WPF_BEACON;
        out->markedForRemoval = (e->flags & TARN_WPF_REMOVAL) != 0;
    }
    tarnLockLeave(tarnDir.wpLock);
    return n ? 0 : -1;
}

static int urlOf(tarnUrlRef ref, tarnUrlRecord *rec) {
    if (ref == TARN_INVALID_REF) return -1;
    return tarnUrlGet(ref, rec);
}

// The returned count can exceed TARN_WP_LIST_MAX; out needs room for that many references and
// receives no more.
int tarnWpListByHub(tarnUrlRef hubUrl, tarnStrRef *out) {
    tarnUrlRecord hub, rec;
    if (!tarnDirReady() || urlOf(hubUrl, &hub) < 0) return 0;
    int count = 0;
    tarnLockEnter(tarnDir.wpLock);
    uint16_t n = tarnDir.wpFirst;
    for (int steps = 0; n && steps < MAX_WALK; steps++) {
        tarnWpBlock *e = wpBlock(n);
        if (!e) break;
        if (urlOf(e->url, &rec) == 0 && tarnUrlRecordsSameHub(&hub, &rec)) {
            if (out && count < TARN_WP_LIST_MAX) out[count] = e->serial;
            count++;
        }
        n = e->link;
    }
    tarnLockLeave(tarnDir.wpLock);
    return count;
}

// The root of a USB device is rec.port, or the device itself when that is 0. A device whose URL
// has no path parts is its own root. Otherwise the root is the registered device whose URL
// reference equals this URL without its path, and the call fails if there is none.
int tarnWpDevicePath(tarnStrRef serial, char *rootSerial, char *path, int pathSize, int *needed) {
    if (!tarnDirReady()) return -1;
    // "/bySerial/" and seven components of at most 28 characters, each with its "/".
    char text[16 + TARN_URL_PATH_PARTS * (TARN_DICT_KEY_SIZE + 1)];
    int root = -1;
    tarnUrlRecord rec;

    tarnLockEnter(tarnDir.wpLock);
    uint16_t n = tarnWpFindLocked(serial);
    if (n && urlOf(tarnBlockAt(n)->wp.url, &rec) == 0) {
        int parts = tarnUrlPathCount(&rec);
        if (tarnUrlKind(&rec) == TARN_URL_USB) {
            root = rec.port ? rec.port : serial;
            strcpy(text, "/");
        } else if (parts == 0) {
            root = serial;
            strcpy(text, "/");
        } else {
            tarnUrlRef hubUrl = tarnUrlWithoutPath(tarnBlockAt(n)->wp.url, 1);
            uint16_t m = tarnDir.wpFirst;
            for (int steps = 0; hubUrl != TARN_INVALID_REF && m && steps < MAX_WALK; steps++) {
                tarnWpBlock *e = wpBlock(m);
                if (!e) break;
                if (e->url == hubUrl) {
                    root = e->serial;
                    break;
                }
                m = e->link;
            }
            strcpy(text, "/bySerial/");
            size_t len = strlen(text);
            for (int i = 0; i < parts; i++) {
                // The size leaves room for a full key and its terminator, which the slash then
                // overwrites. Parts HUB1 and DEV2 give /bySerial/HUB1/DEV2/, which is 20
                // characters, so needed becomes 21.
                int k = tarnDictText(rec.path[i], text + len, TARN_DICT_KEY_SIZE + 1);
                if (k < 0) k = 0;
                len += (size_t)k;
                text[len++] = '/';
                text[len] = 0;
            }
        }
    }
    tarnLockLeave(tarnDir.wpLock);
    // For an unknown serial text was not filled, so this return has to come before strlen.
    if (root < 0) return -1;

    int length = (int)strlen(text);
    // Reports the full size with terminator, even when path is too small and receives a cut text.
    if (needed) *needed = length + 1;
    if (path && pathSize > 0) {
        int k = length < pathSize - 1 ? length : pathSize - 1;
        memcpy(path, text, (size_t)k);
        path[k] = 0;
    }
    if (rootSerial) tarnDictText((tarnStrRef)root, rootSerial, TARN_SERIAL_SIZE);
    return 0;
}
