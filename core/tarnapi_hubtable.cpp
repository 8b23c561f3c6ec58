/*
 * Looks hubs up in the context's slot table by URL or serial, and takes hubs out of it. Threads
 * share the slots, so the searches run under hubRegistryLock and stop at the first match. Removal
 * keeps that lock from start to end: it lets requests drain, stops the hub's thread, empties the
 * slot, releases the hub's devices, and only then frees the requests and the record.
 */
#include "core/tarnhub.h"

#include "core/tarnapi_requests.h"
#include "core/tarnhash.h"
#include "core/tarnurl.h"

#include <stdlib.h>

// How often unregistration looks again whether the hub's requests have finished.
#define DRAIN_STEP_MS 50u

// The slot may be emptied as soon as the lock is left, so a caller that goes on to use the record
// must itself hold hubRegistryLock around this call.
int tarnHubFindByUrl(tarnContext *ctx, tarnUrlRef url) {
    int found = -1;
    tarnLockEnter(ctx->hubRegistryLock);
    for (int i = 0; i < TARN_MAX_HUBS && found < 0; i++)
        if (ctx->hubs[i] && tarnUrlSameHub(ctx->hubs[i]->url, url)) found = i;
    tarnLockLeave(ctx->hubRegistryLock);
    return found;
}

int tarnHubFindBySerial(tarnContext *ctx, tarnStrRef hubSerial, tarnUrlRef *url) {
    int found = -1;
    if (hubSerial == TARN_INVALID_REF) return -1;
    tarnLockEnter(ctx->hubRegistryLock);
    for (int i = 0; i < TARN_MAX_HUBS && found < 0; i++) {
        if (ctx->hubs[i] && ctx->hubs[i]->hubSerial == hubSerial) {
            found = i;
            // Written on a match only; otherwise the caller's variable keeps its old content.
            if (url) *url = ctx->hubs[i]->url;
        }
    }
    tarnLockLeave(ctx->hubRegistryLock);
    return found;
}

int tarnHubTableHasPending(tarnContext *ctx) {
    int pending = 0;
    tarnLockEnter(ctx->hubRegistryLock);
    for (int i = 0; i < TARN_MAX_HUBS && !pending; i++)
        if (ctx->hubs[i] && ctx->hubs[i]->lock) pending = tarnReqHasPending(ctx->hubs[i]);
    tarnLockLeave(ctx->hubRegistryLock);
    return pending;
}

void tarnHubReleaseDevices(tarnContext *ctx, tarnUrlRef url) {
    // Each marking sweeps the device away, so a hub with more devices than one listing
    // holds is emptied in rounds.
    tarnStrRef devices[TARN_WP_LIST_MAX];
    for (int round = 0; round < TARN_MAX_DEVICES / TARN_WP_LIST_MAX + 1; round++) {
        int count = tarnWpListByHub(url, devices);
        if (count > TARN_WP_LIST_MAX) count = TARN_WP_LIST_MAX;
        for (int i = 0; i < count; i++) tarnDeviceDeparted(devices[i]);
        // A full listing may hide more devices, so only a short one ends the rounds: if a listing
        // held 10, 25 devices would take 10, 10 and 5.
        if (count < TARN_WP_LIST_MAX) break;
    }
}

void tarnHubUnregisterSlot(tarnContext *ctx, int slot) {
    if (slot < 0 || slot >= TARN_MAX_HUBS) return;
    tarnLockEnter(ctx->hubRegistryLock);
    tarnHubRecord *hub = ctx->hubs[slot];
    if (!hub) {
        tarnLockLeave(ctx->hubRegistryLock);
        return;
    }
    tarnUrlRef url = hub->url;
    if (hub->lock) {
        // Let requests in flight finish, within the network time-out.
        uint32_t timeoutMs = tarnNetworkTimeoutMs();
        uint64_t start = tarnapiTickCount();
        while (tarnReqHasPending(hub) && tarnapiTickCount() - start < timeoutMs) {
            // Trying the lock, not waiting for it, keeps the drain time-out valid while another
            // thread holds usbLock.
            if (ctx->usbHooks && tarnLockTryEnter(ctx->usbLock)) {
                ctx->usbHooks->process(ctx);
                tarnLockLeave(ctx->usbLock);
            }
            tarnSleepMs(DRAIN_STEP_MS);
        }
        // The thread reads the record without the registry lock: it ends before the record
        // goes.
        tarnHubStopThread(hub, start, timeoutMs);
    }
    ctx->hubs[slot] = nullptr;
    tarnHubReleaseDevices(ctx, url);
    tarnFreeHubRequests(hub);
    tarnHubDestroy(hub);
    tarnLockLeave(ctx->hubRegistryLock);
}

void tarnHubTableUnregisterAll(tarnContext *ctx) {
    for (int i = 0; i < TARN_MAX_HUBS; i++) tarnHubUnregisterSlot(ctx, i);
}
