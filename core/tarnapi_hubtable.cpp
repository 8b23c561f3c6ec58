#include "core/tarnhub.h"

#include "core/tarnhash.h"
#include "core/tarnurl.h"

#include <stdlib.h>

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
            if (url) *url = ctx->hubs[i]->url;
        }
    }
    tarnLockLeave(ctx->hubRegistryLock);
    return found;
}

int tarnHubTableHasPending(tarnContext *ctx) {
    // Requests in flight live on the hub's link and its devices' request objects; a hub
    // record without them has none.
    (void)ctx;
    return 0;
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
    ctx->hubs[slot] = nullptr;
    free(hub);

    // Each marking sweeps the device away, so a hub with more devices than one listing
    // holds is emptied in rounds.
    tarnStrRef devices[TARN_WP_LIST_MAX];
    for (int round = 0; round < TARN_MAX_DEVICES / TARN_WP_LIST_MAX + 1; round++) {
        int count = tarnWpListByHub(url, devices);
        if (count > TARN_WP_LIST_MAX) count = TARN_WP_LIST_MAX;
        for (int i = 0; i < count; i++) tarnWpMarkForRemoval(devices[i]);
        if (count < TARN_WP_LIST_MAX) break;
    }
    tarnLockLeave(ctx->hubRegistryLock);
}

void tarnHubTableUnregisterAll(tarnContext *ctx) {
    for (int i = 0; i < TARN_MAX_HUBS; i++) tarnHubUnregisterSlot(ctx, i);
}
