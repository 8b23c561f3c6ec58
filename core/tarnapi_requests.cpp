// Device requests: routing a request to the device's hub, and its synchronous and
// asynchronous forms.
#include "core/tarnapi_requests.h"

#include "core/tarndebug.h"
#include "core/tarnhash.h"
#include "core/tarnhub.h"
#include "core/tarnurl.h"
#include "transport/tarntcp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *const TAG = "tarnapi";

// Waits of a synchronous request on a WebSocket hub, whose replies arrive on the link's
// thread and are announced by the request's finished event.
#define WS_WAIT_STEP_MS 1000u

static void dropReply(void *, const uint8_t *, int, tarnErrorCode, const char *) {}

typedef struct Dispatch {
    // In: the completion of an asynchronous request (null: synchronous), a time-out other
    // than the request's own (0: none), and whether to wait for a previous request on the
    // device's object.
    tarnReqCallback callback;
    void *callbackCtx;
    uint64_t timeoutMs;
    int noWait;
    // The device's hub when the caller knows it (the hub's own thread, which must not wait for
    // the registry), or null to look it up.
    tarnHubRecord *hub;
    // Out.
    int kind;
    tarnTcpRequest *request;
} Dispatch;

static int userIsAdmin(tarnHubRecord *hub) {
    char user[TARN_URL_PART_MAX + 1] = "";
    tarnUrlDecode(hub->url, nullptr, nullptr, nullptr, user, nullptr, nullptr);
    return strcmp(user, "admin") == 0;
}

static tarnErrorCode unreachable(tarnHubRecord *hub, char *errmsg) {
    // The name is cut so that the whole message fits the caller's buffer.
    char masked[TARN_ERRMSG_SIZE - 32], text[TARN_ERRMSG_SIZE];
    tarnMaskUrlPassword(hub->name, masked, sizeof masked);
    snprintf(text, sizeof text, "hub %s is not reachable", masked);
    return tarnFormatError(TARN_IO_ERROR, errmsg, text, nullptr, 0);
}

// Sends a request to the device named by serialOrName on the way its URL calls for. A
// callback makes it asynchronous: the hub's thread then completes it.
static tarnErrorCode dispatch(const char *serialOrName, const char *request, int length,
                              Dispatch *out, char *errmsg) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    if (!serialOrName || !request || length <= 0)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
    tarnStrRef name = tarnDictPut(serialOrName, -1, 1);
    int serial = name == TARN_INVALID_REF ? -1 : tarnWpResolve(name);
    if (serial < 0) return tarnFormatError(TARN_DEVICE_NOT_FOUND, errmsg, nullptr, TAG, __LINE__);
    uint64_t networkTimeout = tarnNetworkTimeoutMs();
    uint64_t timeout =
        out->timeoutMs ? out->timeoutMs : tarnRequestTimeoutMs(request, length, networkTimeout);
    tarnReqCallback callback = out->callback;

    tarnUrlRef url = tarnWpDeviceUrl((tarnStrRef)serial);
    tarnUrlRecord rec;
    if (url == TARN_INVALID_REF || tarnUrlGet(url, &rec) < 0)
        return tarnFormatError(TARN_DEVICE_NOT_FOUND, errmsg, nullptr, TAG, __LINE__);
    if (tarnUrlKind(&rec) == TARN_URL_USB) {
        // The USB packet stream is not part of this build.
        out->kind = TARN_HANDLE_USB;
        return tarnFormatError(TARN_NOT_SUPPORTED, errmsg, nullptr, TAG, __LINE__);
    }

    tarnHubRecord *hub = out->hub;
    if (hub && !tarnUrlSameHub(hub->url, url)) hub = nullptr;
    if (!out->hub) {
        int slot = tarnHubFindByUrl(ctx, url);
        hub = slot >= 0 ? ctx->hubs[slot] : nullptr;
    }
    if (!hub) return tarnFormatError(TARN_DEVICE_NOT_FOUND, errmsg, nullptr, TAG, __LINE__);
    if (hub->protocol != TARN_URL_PROTO_HTTP && hub->protocol != TARN_URL_PROTO_WS)
        return tarnFormatError(TARN_NOT_SUPPORTED, errmsg, "Unsuported hub protocol", TAG,
                               __LINE__);
    int deviceIndex = tarnWpDeviceIndex((tarnStrRef)serial);
    if (deviceIndex < 0)
        return tarnFormatError(TARN_DEVICE_NOT_FOUND, errmsg, nullptr, TAG, __LINE__);

    int admin = hub->protocol == TARN_URL_PROTO_WS ? hub->adminAccess : userIsAdmin(hub);
    if (callback && hub->writeProtected && !admin)
        return tarnFormatError(TARN_UNAUTHORIZED, errmsg,
                               "Access denied: admin credentials required", TAG, __LINE__);
    if (tarnHubLinkState(hub) != TARN_HUB_LINK_CONNECTED) return unreachable(hub, errmsg);

    tarnTcpRequest *req;
    if (hub->protocol == TARN_URL_PROTO_WS) {
        req = tarnReqNew(hub);
        out->kind = TARN_HANDLE_OWN;
    } else {
        req = tarnDeviceRequest(deviceIndex, hub);
        out->kind = TARN_HANDLE_DEVICE;
    }
    if (!req) return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);
    int64_t waitPrevious = out->noWait ? 0 : (int64_t)(2 * networkTimeout);
    tarnErrorCode rc = tarnReqOpen(req, waitPrevious, request, length, timeout, callback,
                                   out->callbackCtx, errmsg);
    if (rc < 0) {
        if (out->kind == TARN_HANDLE_OWN) tarnReqFree(req);
        return rc;
    }
    // The hub's thread takes an asynchronous request into its wait once woken. The request is
    // on its way whatever the wake-up does: the thread finds it within a second anyway, and a
    // failure reported here would make the caller send it twice.
    if (callback && out->kind == TARN_HANDLE_DEVICE) {
        char wakeError[TARN_ERRMSG_SIZE] = "";
        if (tarnWakeUpSocketSignal(&hub->wakeUp, 2, wakeError) < 0)
            tarnDebugLog(TAG, __LINE__, "%s\n", wakeError);
    }
    out->request = req;
    return TARN_SUCCESS;
}

tarnErrorCode tarnDeviceAsyncRequest(const char *serialOrName, const char *request, int length,
                                     tarnReqCallback callback, void *callbackCtx,
                                     uint64_t timeoutMs, int noWait, tarnHubRecord *hub,
                                     char *errmsg) {
    Dispatch d = {callback, callbackCtx, timeoutMs, noWait, hub, 0, nullptr};
    return dispatch(serialOrName, request, length, &d, errmsg);
}

// Waits until the request has completed. 0 with the reply, or the code it failed with.
static tarnErrorCode waitReply(const Dispatch *d, const char **reply, int *replyLength,
                               char *errmsg) {
    tarnTcpRequest *req = d->request;
    for (;;) {
        int status = tarnReqStatus(req, errmsg);
        if (status < 0) {
            tarnReqClose(req);
            return status;
        }
        if (status > 0) break;
        if (d->kind == TARN_HANDLE_OWN) {
            if (tarnEventWait(req->finishedEvent, WS_WAIT_STEP_MS)) {
                tarnLockEnter(req->lock);
                if (req->status == 0) req->status = TARN_NO_MORE_DATA;
                tarnLockLeave(req->lock);
            }
        } else {
            tarnErrorCode rc = tarnTcpMultiSelectReq(&req, 1, nullptr, errmsg);
            if (rc < 0) {
                tarnReqClose(req);
                return rc;
            }
        }
    }
    tarnLockEnter(req->lock);
    int pos = req->replyPos < 0 ? 0 : req->replyPos;
    *reply = (const char *)req->replyBuf + pos;
    *replyLength = req->replyLen - pos;
    tarnLockLeave(req->lock);
    return TARN_SUCCESS;
}

tarnErrorCode tarnapiSyncRequestOpen(tarnRequestHandle **handleOut, const char *serialOrName,
                                     const char *request, int requestLength, const char **replyOut,
                                     int *replyLengthOut, char *errmsg) {
    static const char empty[] = "";
    if (replyOut) *replyOut = empty;
    if (replyLengthOut) *replyLengthOut = 0;
    if (handleOut) *handleOut = nullptr;
    if (!tarnContextGet())
        return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    if (!handleOut) return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
    tarnRequestHandle *handle = (tarnRequestHandle *)calloc(1, sizeof *handle);
    if (!handle) return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);

    Dispatch d = {nullptr, nullptr, 0, 0, nullptr, 0, nullptr};
    tarnErrorCode rc = dispatch(serialOrName, request, requestLength, &d, errmsg);
    if (rc < 0) {
        free(handle);
        return rc;
    }
    handle->kind = d.kind;
    handle->request = d.request;
    const char *reply = empty;
    int replyLength = 0;
    rc = waitReply(&d, &reply, &replyLength, errmsg);
    if (replyOut) *replyOut = reply;
    if (replyLengthOut) *replyLengthOut = replyLength;
    tarnHandlePush(handle);
    *handleOut = handle;
    return rc;
}

tarnErrorCode tarnapiSyncRequestClose(tarnRequestHandle **handleInOut, char *errmsg) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    tarnRequestHandle *handle = handleInOut ? *handleInOut : nullptr;
    // The object is closed under the table lock, so that its hub cannot free it meanwhile.
    tarnLockEnter(ctx->requestTableLock);
    if (tarnHandleRemove(handle) < 0) {
        tarnLockLeave(ctx->requestTableLock);
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
    }
    if (handle->request) {
        tarnReqClose(handle->request);
        if (handle->kind == TARN_HANDLE_OWN) tarnReqFree(handle->request);
    }
    tarnLockLeave(ctx->requestTableLock);
    free(handle);
    *handleInOut = nullptr;
    return TARN_SUCCESS;
}

tarnErrorCode tarnapiAsyncRequest(const char *serialOrName, const char *request, int requestLength,
                                  char *errmsg) {
    if (!tarnContextGet())
        return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    tarnErrorCode rc = tarnDeviceAsyncRequest(serialOrName, request, requestLength, dropReply,
                                              nullptr, 0, 0, nullptr, errmsg);
    if (rc >= 0 || rc == TARN_UNAUTHORIZED) return rc;

    // The device may have moved or come back since the directory was last brought up to date.
    tarnDebugLog(TAG, __LINE__,
                 "ASync request for %s failed. Retrying after tarnapiUpdateDeviceList\n",
                 serialOrName ? serialOrName : "");
    char updateError[TARN_ERRMSG_SIZE] = "";
    if (tarnapiUpdateDeviceList(0, updateError) < 0) {
        tarnDebugLog(TAG, __LINE__, "tarnapiUpdateDeviceList failled too with %s\n", updateError);
        return rc;
    }
    return tarnDeviceAsyncRequest(serialOrName, request, requestLength, dropReply, nullptr, 0, 0,
                                  nullptr, errmsg);
}
