// Name resolution of hub host names, with a small cache in the core context.
#include "transport/tarntcp.h"

#include "core/tarncontext.h"
#include "core/tarndebug.h"
#include "core/tarnurl.h"

static const char *const TAG = "tarntcp";

// A resolved address stays good for ten minutes.
#define NAME_CACHE_VALID_MS 600000u

// Several hub threads resolve at once; the lock lives as long as the process.
static tarnLock *nameCacheLock(void) {
    static tarnLock *lock = tarnLockCreate();
    return lock;
}

uint32_t tarnTcpResolveName(const char *host, char *errmsg) {
    uint32_t address = 0;
    int error = 0;
    int rc = tarnSocketResolve(host, &address, &error);
    if (rc < 0) {
        tarnDebugLog(TAG, __LINE__, "Unable to resolve host name %s\n", host);
        tarnTcpSocketError(__LINE__, error, errmsg);
        return 0;
    }
    return rc == 1 ? address : 0;
}

uint32_t tarnTcpResolveHub(tarnUrlRef url, char *errmsg) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) {
        tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
        return 0;
    }
    tarnLock *lock = nameCacheLock();
    int slot = -1;
    uint64_t now = tarnapiTickCount();
    tarnLockEnter(lock);
    for (int i = 0; i < TARN_NAME_CACHE_SIZE; i++) {
        tarnTcpNameCache *entry = &ctx->nameCache[i];
        if (entry->url == url) {
            if (now - entry->resolvedAt <= NAME_CACHE_VALID_MS) {
                uint32_t address = entry->address;
                tarnLockLeave(lock);
                return address;
            }
            slot = i;
            break;
        }
        if (entry->url == TARN_INVALID_REF && slot < 0) slot = i;
    }
    tarnLockLeave(lock);

    char host[TARN_URL_HOST_SIZE];
    if (tarnUrlDecode(url, host, nullptr, nullptr, nullptr, nullptr, nullptr) < 0) {
        tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
        return 0;
    }
    // Resolution can take long: no lock is held meanwhile.
    uint32_t address = tarnTcpResolveName(host, errmsg);
    if (address == 0 || slot < 0) return address;

    tarnLockEnter(lock);
    tarnTcpNameCache *entry = &ctx->nameCache[slot];
    // Another thread may have taken the free slot for another host meanwhile.
    if (entry->url == TARN_INVALID_REF || entry->url == url) {
        entry->url = url;
        entry->address = address;
        entry->resolvedAt = tarnapiTickCount();
    }
    tarnLockLeave(lock);
    return address;
}
