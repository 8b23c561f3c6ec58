// tarnapiHandleEvents: the USB path's periodic processing, pumped by the object layer.
#include "core/tarnapi.h"

#include "core/tarncontext.h"

static const char *const TAG = "tarnapi";

tarnErrorCode tarnapiHandleEvents(char *errmsg) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    // Whoever holds the lock is doing this work already.
    if (!ctx->usbHooks || !tarnLockTryEnter(ctx->usbLock)) return TARN_SUCCESS;
    ctx->usbHooks->process(ctx);
    tarnLockLeave(ctx->usbLock);
    return TARN_SUCCESS;
}
