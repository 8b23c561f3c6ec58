// The hub registry: "usb", "net" and hub URLs, registered and unregistered, and each hub's
// helper thread.
#include "core/tarnhub.h"

#include "core/tarndebug.h"
#include "core/tarnmemory.h"
#include "core/tarnurl.h"
#include "transport/tarnws.h"

#include <string.h>

static const char *const TAG = "tarnapi";

#define HUB_TEXT_MAX 255
#define STOP_POLL_MS 10u
#define STOP_GRACE_MS 1000u

// Folds only the letters A to Z, so the result does not depend on the locale.
static int equalsNoCase(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
        if (x != y) return 0;
    }
    // The loop also ends when just one text is used up: "usb" against "usb2" compares the
    // terminator with "2" here and is unequal.
    return *a == *b;
}

// ---- the helper thread ----

static void hubThreadMain(void *arg) {
    tarnHubRecord *hub = (tarnHubRecord *)arg;
    tarnEventSet(hub->threadStarted);
    if (hub->protocol == TARN_URL_PROTO_WS)
        tarnWsThread(hub);
    else
        tarnHttpNotifyThread(hub);
    // Must remain the last use of the record in this thread: tarnHubStopThread waits for this
    // state, and its caller may free the hub afterwards.
    tarnHubSetThreadState(hub, TARN_HUB_THREAD_ENDED);
}

tarnErrorCode tarnHubStartThread(tarnHubRecord *hub, char *errmsg) {
    // Running before the thread exists, so that a stop request made at once is not lost.
    tarnHubSetThreadState(hub, TARN_HUB_THREAD_RUNNING);
    hub->thread = tarnThreadStart(hubThreadMain, hub);
    if (!hub->thread) {
        // Takes back the state set above, since no thread exists that could ever report its end.
        tarnHubSetThreadState(hub, TARN_HUB_THREAD_NOT_STARTED);
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Unable to start helper thread", TAG,
                               __LINE__);
    }
    return TARN_SUCCESS;
}

// The timeout counts from since, not from the call, so several hubs can be stopped against one
// common deadline. With a timeout of 1000 and a start 400 ms ago, 600 ms are left.
void tarnHubStopThread(tarnHubRecord *hub, uint64_t since, uint32_t timeoutMs) {
    tarnHubSetLinkState(hub, TARN_HUB_LINK_CLOSING);
    if (!hub->thread) return;
    // A thread that has already ended keeps its state; replacing it would make the loop below wait
    // for the full timeout.
    if (tarnHubThreadState(hub) == TARN_HUB_THREAD_RUNNING)
        tarnHubSetThreadState(hub, TARN_HUB_THREAD_STOP_REQUESTED);
    char ignored[TARN_ERRMSG_SIZE];
    // Rouses a thread that is waiting on the socket, so that it notices the request sooner. A
    // failure only means a longer wait, hence the discarded text.
    tarnWakeUpSocketSignal(&hub->wakeUp, 0, ignored);
    while (tarnHubThreadState(hub) != TARN_HUB_THREAD_ENDED &&
           tarnapiTickCount() - since < timeoutMs)
        tarnSleepMs(STOP_POLL_MS);
    tarnThreadStop(hub->thread, STOP_GRACE_MS);
    // Makes a second call return early instead of stopping the same thread twice.
    hub->thread = nullptr;
}

// ---- "usb" and "net" ----

// The USB path and network discovery plug in here when they are part of the library.
static tarnErrorCode startUsbPath(tarnContext *ctx, char *errmsg) {
    (void)ctx;
    return tarnFormatError(TARN_NOT_SUPPORTED, errmsg,
                           "USB devices are not supported by this build", TAG, __LINE__);
}

static tarnErrorCode startNetworkDiscovery(tarnContext *ctx, char *errmsg) {
    (void)ctx;
    return tarnFormatError(TARN_NOT_SUPPORTED, errmsg,
                           "Network discovery is not supported by this build", TAG, __LINE__);
}

static tarnErrorCode registerUsb(tarnContext *ctx, char *errmsg) {
    if (ctx->registered & TARN_REG_USB) return TARN_SUCCESS;
    tarnLockEnter(ctx->hubRegistryLock);
    tarnErrorCode rc = startUsbPath(ctx, errmsg);
    // Marked only after a successful start, so a failed attempt can be repeated.
    if (rc >= 0) ctx->registered |= TARN_REG_USB;
    tarnLockLeave(ctx->hubRegistryLock);
    return rc;
}

static tarnErrorCode registerNet(tarnContext *ctx, char *errmsg) {
    if (ctx->registered & TARN_REG_NET) return TARN_SUCCESS;
    tarnLockEnter(ctx->hubRegistryLock);
    // Marked before the start, unlike USB: tarnHubDiscovered ignores a hub while this flag is
    // clear, and discovery may report one as soon as it runs. A failed start clears the flag
    // again.
    ctx->registered |= TARN_REG_NET;
    tarnErrorCode rc = startNetworkDiscovery(ctx, errmsg);
    if (rc < 0) ctx->registered &= ~TARN_REG_NET;
    tarnLockLeave(ctx->hubRegistryLock);
    return rc < 0 ? rc : TARN_SUCCESS;
}

// ---- hub URLs ----

static tarnErrorCode registerUrl(tarnContext *ctx, const char *text, char *errmsg) {
    char copy[HUB_TEXT_MAX + 1];
    tarnStrCopy(copy, sizeof copy, text, HUB_TEXT_MAX);
    tarnHubRecord *hub = nullptr;
    // Creation may read info.json from the hub: it runs without the registry lock.
    tarnErrorCode rc = tarnHubCreate(copy, &hub, errmsg);
    // A failed creation reports one of two codes only; the actual cause, such as a failed
    // download, is in errmsg.
    if (rc < 0) return rc == TARN_NOT_SUPPORTED ? rc : TARN_INVALID_ARGUMENT;

    tarnLockEnter(ctx->hubRegistryLock);
    int freeSlot = -1;
    // The search goes on after a free slot is found, because the same hub may sit further along.
    // With slot 0 free and the hub in slot 1, the new record is dropped and the call succeeds.
    for (int i = 0; i < TARN_MAX_HUBS; i++) {
        if (!ctx->hubs[i]) {
            if (freeSlot < 0) freeSlot = i;
        } else if (tarnUrlSameHub(ctx->hubs[i]->url, hub->url)) {
            tarnLockLeave(ctx->hubRegistryLock);
            tarnHubDestroy(hub);
            return TARN_SUCCESS;
        }
    }
    if (freeSlot < 0) {
        tarnLockLeave(ctx->hubRegistryLock);
        tarnHubDestroy(hub);
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, "Too many network hub registered",
                               TAG, __LINE__);
    }
    // The wake-up socket must exist before the thread that is woken through it.
    rc = tarnWakeUpSocketStart(&hub->wakeUp, errmsg);
    if (rc >= 0) rc = tarnHubStartThread(hub, errmsg);
    // The record is not in the table yet and no thread runs on it, so it can simply be destroyed.
    if (rc < 0) {
        tarnLockLeave(ctx->hubRegistryLock);
        tarnHubDestroy(hub);
        return rc;
    }
    // From here the registry owns the record.
    ctx->hubs[freeSlot] = hub;
    // The wake-up only hurries the thread along: its failure does not undo the registration.
    tarnWakeUpSocketSignal(&hub->wakeUp, 1, errmsg);
    tarnLockLeave(ctx->hubRegistryLock);
    return TARN_SUCCESS;
}

tarnErrorCode tarnapiRegisterHub(const char *text, char *errmsg) {
    if (!text) return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
    // The first registration starts the library if the program has not done so.
    if (!tarnContextGet()) {
        tarnErrorCode rc = tarnapiStartAPI(errmsg);
        if (rc < 0) return rc;
    }
    tarnContext *ctx = tarnContextGet();
    // The two keywords are tested before the text is treated as a URL, so a hub cannot be
    // registered under a bare "usb" or "net".
    if (equalsNoCase(text, "usb")) return registerUsb(ctx, errmsg);
    if (equalsNoCase(text, "net")) return registerNet(ctx, errmsg);
    return registerUrl(ctx, text, errmsg);
}

void tarnapiUnregisterHub(const char *text) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx || !text) return;
    if (equalsNoCase(text, "usb")) {
        if (!(ctx->registered & TARN_REG_USB)) return;
        tarnLockEnter(ctx->hubRegistryLock);
        if (ctx->usbHooks) ctx->usbHooks->stop(ctx);
        ctx->registered &= ~TARN_REG_USB;
        tarnLockLeave(ctx->hubRegistryLock);
        return;
    }
    if (equalsNoCase(text, "net")) {
        tarnLockEnter(ctx->hubRegistryLock);
        // Only stops newly discovered hubs from being added; those already in the table stay
        // registered.
        ctx->registered &= ~TARN_REG_NET;
        tarnLockLeave(ctx->hubRegistryLock);
        return;
    }
    tarnUrlRef url = tarnUrlParse(text, 1, nullptr);
    if (url == TARN_INVALID_REF) return;
    // Held across both search and removal, so that the slot number still belongs to the same hub
    // when it is used.
    tarnLockEnter(ctx->hubRegistryLock);
    int slot = tarnHubFindByUrl(ctx, url);
    if (slot >= 0)
        tarnHubUnregisterSlot(ctx, slot);
    else
        tarnHubReleaseDevices(ctx, url);
    tarnLockLeave(ctx->hubRegistryLock);
}

void tarnHubDiscovered(const char *serial, const char *url, const char *previousUrl) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx || !url) return;
    // Called before the lock is taken, and whether or not "net" is registered.
    tarnCallHubDiscovery(serial, url);
    tarnLockEnter(ctx->hubRegistryLock);
    if (ctx->registered & TARN_REG_NET) {
        // The calls here enter hubRegistryLock again while it is held, so the lock must allow
        // nested entry by its owner. The former address goes first, so that a hub that moved is
        // not kept under both.
        if (previousUrl && *previousUrl) tarnapiUnregisterHub(previousUrl);
        tarnapiRegisterHub(url, nullptr);
    }
    tarnLockLeave(ctx->hubRegistryLock);
}
