// Start and stop of the core's one global context.
#include "core/tarnapi.h"

#include "core/tarncontext.h"
#include "core/tarndebug.h"
#include "core/tarnhash.h"
#include "core/tarnhub.h"
#include "platform/socketlayer.h"
#include "platform/thread.h"

#include <stdlib.h>
#include <string.h>

// Builds, publishes and tears down the single context that the rest of the core looks up through
// tarnContextGet. Start fills a block no other thread can see yet and stores its pointer as the
// last step; a failure on the way undoes what was set up so far. Stop lets pending work drain,
// waits for a firmware update to end, shuts down USB, discovery and hubs under three locks, then
// withdraws the pointer and frees the block.
static const char *const TAG = "tarnapi";

// Written only by start and stop; read by every thread of the core.
static tarnContext *theContext;

// How long Stop lets the USB path and the hubs finish what they have in flight.
#define STOP_DRAIN_MS 1000000u
#define STOP_DRAIN_STEP_MS 50u

// The acquire load pairs with the release store in tarnapiStartAPI: a thread that sees the pointer
// also sees the fields filled before it. The result is null before a start and after a stop, and
// it does not keep the context alive.
tarnContext *tarnContextGet(void) {
    return __atomic_load_n(&theContext, __ATOMIC_ACQUIRE);
}

// Gives the address of the i-th lock field and null past the last one, which ends the loops that
// create and destroy them. A lock added to this table is covered by both.
static tarnLock **contextLocks(tarnContext *ctx, int i) {
    tarnLock **locks[] = {&ctx->enumLock,
                          &ctx->usbLock,
                          &ctx->deviceRecordLock,
                          &ctx->hubRegistryLock,
                          &ctx->requestTableLock,
                          &ctx->deviceCallbackLock,
                          &ctx->functionCallbackLock};
    return i < (int)(sizeof locks / sizeof locks[0]) ? locks[i] : nullptr;
}

static void destroyContext(tarnContext *ctx) {
    for (int i = 0; tarnLock **lock = contextLocks(ctx, i); i++) tarnLockDestroy(*lock);
    tarnEventDestroy(ctx->wakeUpEvent);
    // The firmware lock is not in contextLocks, so it is created and destroyed separately.
    tarnLockDestroy(ctx->firmware.lock);
    free(ctx);
}

tarnErrorCode tarnapiStartAPI(char *errmsg) {
    if (tarnContextGet())
        return tarnFormatError(TARN_DEVICE_BUSY, errmsg, "Api already started", TAG, __LINE__);
    // The core parses numbers with the C library; a locale or runtime that reads "1"
    // differently would misread every value a device sends.
    if (strtod("1", nullptr) != 1.0)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, "Invalid architecture", TAG,
                               __LINE__);

    // Zeroed memory leaves the callback slots null and registered without flags, so no event is
    // delivered until a setter has run.
    tarnContext *ctx = (tarnContext *)calloc(1, sizeof(tarnContext));
    if (!ctx) return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);
    int ok = 1;
    for (int i = 0; tarnLock **lock = contextLocks(ctx, i); i++)
        ok &= (*lock = tarnLockCreate()) != nullptr;
    // With a lock missing, tarnHashInit is not called at all, so this branch has no hash to shut
    // down.
    if (!ok || tarnHashInit() < 0) {
        destroyContext(ctx);
        return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);
    }
    for (int i = 0; i < TARN_MAX_DEVICES; i++) ctx->devices[i].serial = TARN_EMPTY_REF;

    ctx->usbDevices = nullptr;
    ctx->usbDeviceCounter = 1;

    if (tarnSocketLayerStart() != 0) {
        tarnHashShutdown();
        destroyContext(ctx);
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Unable to start Windows Socket", "tarntcp",
                               __LINE__);
    }
    // calloc leaves 0, which is not the absent mark 0xFFFF, so the entries have to be marked empty
    // one by one.
    for (int i = 0; i < TARN_NAME_CACHE_SIZE; i++) ctx->nameCache[i].url = TARN_INVALID_REF;

    ctx->wakeUpEvent = tarnEventCreate(0, 0);
    // 100 means no update is running. Left at 0, it would count as running and tarnapiStopAPI
    // would wait for ever.
    ctx->firmware.progress = 100;
    ctx->firmware.lock = tarnLockCreate();
    // From here a failure also has to stop the socket layer and the hash, in the reverse order of
    // their start.
    if (!ctx->wakeUpEvent || !ctx->firmware.lock) {
        tarnSocketLayerStop();
        tarnHashShutdown();
        destroyContext(ctx);
        return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);
    }
    __atomic_store_n(&theContext, ctx, __ATOMIC_RELEASE);
    return TARN_SUCCESS;
}

static int firmwareUpdateRunning(tarnContext *ctx) {
    tarnLockEnter(ctx->firmware.lock);
    // A failed update ends with a negative progress: it is over, not running.
    int running = ctx->firmware.progress >= 0 && ctx->firmware.progress < 100;
    tarnLockLeave(ctx->firmware.lock);
    return running;
}

static int somethingInFlight(tarnContext *ctx) {
    if ((ctx->registered & TARN_REG_USB) && ctx->usbHooks && ctx->usbHooks->hasPending(ctx))
        return 1;
    return tarnHubTableHasPending(ctx);
}

void tarnapiStopAPI(void) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return;

    uint64_t drainStart = tarnapiTickCount();
    // The limit of 1000000 ms is about 16 minutes 40 seconds; the loop ends earlier as soon as
    // nothing is pending.
    while (somethingInFlight(ctx) && tarnapiTickCount() - drainStart < STOP_DRAIN_MS) {
        // Pending USB work needs processing to finish, so Stop does it itself, but skips the round
        // when another thread holds usbLock.
        if (ctx->usbHooks && tarnLockTryEnter(ctx->usbLock)) {
            ctx->usbHooks->process(ctx);
            tarnLockLeave(ctx->usbLock);
        }
        tarnSleepMs(STOP_DRAIN_STEP_MS);
    }

    while (firmwareUpdateRunning(ctx)) tarnYield();
    // Freed only after the update has ended; destroyContext does not free these strings.
    free(ctx->firmware.serial);
    free(ctx->firmware.firmwarePath);
    free(ctx->firmware.settings);
    ctx->firmware.serial = ctx->firmware.firmwarePath = ctx->firmware.settings = nullptr;

    tarnLockEnter(ctx->enumLock);
    tarnLockEnter(ctx->usbLock);
    tarnLockEnter(ctx->hubRegistryLock);
    if ((ctx->registered & TARN_REG_USB) && ctx->usbHooks) ctx->usbHooks->stop(ctx);
    ctx->registered &= ~TARN_REG_USB;
    if (ctx->discoveryHooks) ctx->discoveryHooks->stop(ctx);
    ctx->registered &= ~TARN_REG_NET;
    tarnHubTableUnregisterAll(ctx);

    // From here on no core call may run: the context is about to go.
    __atomic_store_n(&theContext, (tarnContext *)nullptr, __ATOMIC_RELEASE);
    tarnHashShutdown();
    tarnSocketLayerStop();
    // The locks are left, in reverse order, before destroyContext destroys them.
    tarnLockLeave(ctx->hubRegistryLock);
    tarnLockLeave(ctx->usbLock);
    tarnLockLeave(ctx->enumLock);
    destroyContext(ctx);
}
