// The per-device request objects of HTTP hubs, the objects kept after their device left, and
// the list of open request handles. Everything here is guarded by the request-table lock.
#include "core/tarnapi_requests.h"

#include "core/tarnhash.h"
#include "core/tarnhub.h"
#include "transport/tarntcp.h"

#include <stdlib.h>

// Objects whose device left, kept until their hub goes. A device that leaves and comes back
// takes one again, so this stays as small as the number of devices that left at once.
static tarnTcpRequest **kept;
static int keptCount, keptCapacity;

static int keep(tarnTcpRequest *req) {
    if (keptCount == keptCapacity) {
        int capacity = keptCapacity ? keptCapacity * 2 : 16;
        tarnTcpRequest **grown = (tarnTcpRequest **)realloc(kept, (size_t)capacity * sizeof *grown);
        if (!grown) return -1;
        kept = grown;
        keptCapacity = capacity;
    }
    kept[keptCount++] = req;
    return 0;
}

static void forgetKept(int i) {
    kept[i] = kept[--keptCount];
}

// Flags and callback are read without the request's lock: a completion callback runs under it
// and may need this table.
static int busy(tarnTcpRequest *req) {
    return (__atomic_load_n(&req->flags, __ATOMIC_ACQUIRE) & TARN_REQ_BUSY) != 0;
}

static int inFlightAsync(tarnTcpRequest *req) {
    return busy(req) && __atomic_load_n(&req->callback, __ATOMIC_ACQUIRE) != nullptr;
}

void tarnReleaseDeviceRequest(int deviceIndex) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx || deviceIndex < 0 || deviceIndex >= TARN_MAX_DEVICES) return;
    tarnLockEnter(ctx->requestTableLock);
    tarnTcpRequest *req = ctx->deviceRequests[deviceIndex];
    ctx->deviceRequests[deviceIndex] = nullptr;
    // An object nobody can be using any more could go at once, but a waiter may be between
    // taking it and opening it: keep it. Only when memory is short does an idle one go.
    if (req && keep(req) < 0 && !busy(req)) tarnReqFree(req);
    tarnLockLeave(ctx->requestTableLock);
}

void tarnDeviceDeparted(tarnStrRef serial) {
    tarnReleaseDeviceRequest(tarnWpDeviceIndex(serial));
    tarnWpMarkForRemoval(serial);
}

tarnTcpRequest *tarnDeviceRequest(int deviceIndex, tarnHubRecord *hub) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx || deviceIndex < 0 || deviceIndex >= TARN_MAX_DEVICES) return nullptr;
    tarnLockEnter(ctx->requestTableLock);
    tarnTcpRequest *req = ctx->deviceRequests[deviceIndex];
    if (req && req->hub != hub) {
        // The index now names a device of another hub.
        if (keep(req) < 0 && !busy(req)) tarnReqFree(req);
        req = nullptr;
    }
    for (int i = 0; !req && i < keptCount; i++) {
        if (kept[i]->hub == hub && !busy(kept[i])) {
            req = kept[i];
            forgetKept(i);
        }
    }
    if (!req) req = tarnReqNew(hub);
    ctx->deviceRequests[deviceIndex] = req;
    tarnLockLeave(ctx->requestTableLock);
    return req;
}

int tarnHubAsyncRequests(tarnHubRecord *hub, tarnTcpRequest **out, int max) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return 0;
    int n = 0;
    tarnLockEnter(ctx->requestTableLock);
    for (int i = 0; i < TARN_MAX_DEVICES && n < max; i++) {
        tarnTcpRequest *req = ctx->deviceRequests[i];
        if (req && req->hub == hub && inFlightAsync(req)) out[n++] = req;
    }
    for (int i = 0; i < keptCount && n < max; i++)
        if (kept[i]->hub == hub && inFlightAsync(kept[i])) out[n++] = kept[i];
    tarnLockLeave(ctx->requestTableLock);
    return n;
}

static void detachHandles(tarnContext *ctx, tarnTcpRequest *req) {
    for (tarnRequestHandle *h = ctx->openRequests; h; h = h->next)
        if (h->request == req) h->request = nullptr;
}

void tarnFreeHubRequests(tarnHubRecord *hub) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return;
    tarnLockEnter(ctx->requestTableLock);
    for (int i = 0; i < TARN_MAX_DEVICES; i++) {
        tarnTcpRequest *req = ctx->deviceRequests[i];
        if (req && req->hub == hub) {
            ctx->deviceRequests[i] = nullptr;
            detachHandles(ctx, req);
            tarnReqFree(req);
        }
    }
    for (int i = keptCount - 1; i >= 0; i--) {
        if (kept[i]->hub == hub) {
            detachHandles(ctx, kept[i]);
            tarnReqFree(kept[i]);
            forgetKept(i);
        }
    }
    if (keptCount == 0) {
        free(kept);
        kept = nullptr;
        keptCapacity = 0;
    }
    tarnLockLeave(ctx->requestTableLock);
}

void tarnHandlePush(tarnRequestHandle *handle) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return;
    tarnLockEnter(ctx->requestTableLock);
    handle->next = ctx->openRequests;
    ctx->openRequests = handle;
    tarnLockLeave(ctx->requestTableLock);
}

int tarnHandleRemove(tarnRequestHandle *handle) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx || !handle) return -1;
    int found = -1;
    tarnLockEnter(ctx->requestTableLock);
    for (tarnRequestHandle **at = &ctx->openRequests; *at; at = &(*at)->next) {
        if (*at == handle) {
            *at = handle->next;
            handle->next = nullptr;
            found = 0;
            break;
        }
    }
    tarnLockLeave(ctx->requestTableLock);
    return found;
}
