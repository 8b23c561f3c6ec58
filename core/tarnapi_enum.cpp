// tarnapiUpdateDeviceList: asks every registered hub for its api.json and brings the
// directory up to date with what the hubs report.
#include "core/tarnapi_enum.h"

#include "core/tarnapi_requests.h"
#include "core/tarndebug.h"
#include "core/tarnhub.h"
#include "core/tarnmemory.h"
#include "core/tarnurl.h"
#include "transport/tarntcp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *const TAG = "tarnapi";

#define FETCH_LIMIT_MS 10000u
#define DISCONNECTED_RECHECK_MS 500u
#define DEFAULT_DEVICE_LIST_VALIDITY_MS 10000u
#define WS_WAIT_STEP_MS 1000u
#define SPARE_BYTES 4
#define GROW_BELOW 256

static uint32_t deviceListValidityMs = DEFAULT_DEVICE_LIST_VALIDITY_MS;

// Zero restores the default of 10000 ms. A new value counts from the next time a hub is scheduled;
// a nextEnumeration already stored is not recomputed.
void tarnapiSetDeviceListValidity(uint32_t milliseconds) {
    __atomic_store_n(&deviceListValidityMs,
                     milliseconds ? milliseconds : DEFAULT_DEVICE_LIST_VALIDITY_MS,
                     __ATOMIC_RELEASE);
}

static void maskedName(const tarnHubRecord *hub, char *out, int size) {
    tarnMaskUrlPassword(hub->name, out, size);
}

// Nothing here clears the flag again, so fetchApiJson asks this hub for plain replies from then
// on. The early return also keeps the log to one message.
static void disableCompact(tarnHubRecord *hub) {
    if (hub->enumeration.flags & TARN_HUBENUM_COMPACT_DISABLED) return;
    hub->enumeration.flags |= TARN_HUBENUM_COMPACT_DISABLED;
    char name[TARN_HUB_NAME_SIZE];
    maskedName(hub, name, sizeof name);
    tarnDebugLog(TAG, __LINE__, "Compact api.json encoding disabled for hub %s\n", name);
}

// Release and reference go together because a compact request needs both; without them the next
// fetch is plain.
static void forgetReference(tarnHubEnum *e) {
    e->firmwareRelease[0] = 0;
    free(e->reference);
    e->reference = nullptr;
    e->referenceLength = 0;
}

// The firmware release goes into the request line: anything but the characters a URL
// carries as they are is percent-encoded, so that a hub cannot change the request.
static void encodeRelease(const char *release, char *out, int size) {
    static const char hex[] = "0123456789ABCDEF";
    int n = 0;
    // Leaves room for a three-character escape and the terminator. With size 66, a release of 21
    // characters that all need escaping starts its last one at n = 60 and fits whole.
    for (const unsigned char *p = (const unsigned char *)release; *p && n + 4 < size; p++) {
        if ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
            *p == '-' || *p == '.' || *p == '_' || *p == '~') {
            out[n++] = (char)*p;
        } else {
            out[n++] = '%';
            // High four bits first: a space, 0x20, becomes "%20". Reading the bytes as unsigned
            // keeps both table positions within 0 to 15.
            out[n++] = hex[*p >> 4];
            out[n++] = hex[*p & 15];
        }
    }
    out[n] = 0;
}

typedef struct Reply {
    char *data;
    int length, size;
} Reply;

// Appends everything the request has received, growing the buffer as it fills.
static int drain(tarnHubRecord *hub, tarnTcpRequest *req, Reply *reply) {
    for (;;) {
        // A buffer of 2048 bytes doubles to 4096 once length reaches 1793. If realloc fails, the
        // old block stays in reply->data for fetchApiJson to free.
        if (reply->size - reply->length < GROW_BELOW) {
            char *grown = (char *)realloc(reply->data, (size_t)reply->size * 2);
            if (!grown) return TARN_EXHAUSTED;
            reply->data = grown;
            reply->size *= 2;
            hub->enumeration.bufferSize = reply->size;
        }
        int room = reply->size - reply->length - SPARE_BYTES;
        int n = tarnReqRead(req, (uint8_t *)reply->data + reply->length, room);
        if (n <= 0) return TARN_SUCCESS;
        reply->length += n;
    }
}

// Sends one api.json request and collects the whole reply.
static tarnErrorCode download(tarnHubRecord *hub, const char *request, Reply *reply, char *errmsg) {
    uint64_t networkTimeout = tarnNetworkTimeoutMs();
    tarnTcpRequest *req = tarnReqNew(hub);
    if (!req) return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);
    tarnErrorCode rc = tarnReqOpen(req, (int64_t)(2 * networkTimeout), request,
                                   (int)strlen(request), networkTimeout, nullptr, nullptr, errmsg);
    if (rc < 0) {
        tarnReqFree(req);
        return rc;
    }
    uint64_t start = tarnapiTickCount();
    // Tells a finished request from a loop left early with rc still TARN_SUCCESS, which becomes
    // the timeout error below.
    int complete = 0;
    while (rc == TARN_SUCCESS) {
        if ((rc = drain(hub, req, reply)) < 0) break;
        int status = tarnReqStatus(req, errmsg);
        if (status < 0) {
            rc = status;
            break;
        }
        if (status > 0) {
            // Bytes may have arrived between the drain above and the status check, so the buffer
            // is filled once more before the request is closed.
            rc = drain(hub, req, reply);
            complete = 1;
            break;
        }
        // Tested between waits, so the limit can be overrun by the length of one wait.
        if (tarnapiTickCount() - start >= FETCH_LIMIT_MS) break;
        if (hub->protocol == TARN_URL_PROTO_WS) {
            if (tarnEventWait(req->finishedEvent, WS_WAIT_STEP_MS)) {
                tarnLockEnter(req->lock);
                if (req->status == 0) req->status = TARN_NO_MORE_DATA;
                tarnLockLeave(req->lock);
            }
        } else if (tarnTcpMultiSelectReq(&req, 1, nullptr, nullptr) < 0) {
            break;
        }
    }
    tarnReqClose(req);
    tarnReqFree(req);
    if (rc == TARN_SUCCESS && !complete)
        rc = tarnFormatError(TARN_TIMEOUT, errmsg, "Hub enumeration timeout", TAG, __LINE__);
    return rc;
}

// Also runs after a failed decoding, so what was read before the failure is kept. Members the
// document did not give leave the hub's values alone.
static void applyScan(tarnHubRecord *hub, const tarnApiJsonScan *scan) {
    if (scan->writeProtected >= 0) hub->writeProtected = scan->writeProtected;
    // The hub's thread reads it while it decodes.
    if (scan->hubSerial != TARN_INVALID_REF)
        __atomic_store_n(&hub->hubSerial, scan->hubSerial, __ATOMIC_RELAXED);
    if (scan->orderBroken) disableCompact(hub);
}

// Fetches and decodes api.json: compact when the hub's layout is known, plain otherwise or
// when the compact reply cannot be read.
static tarnErrorCode fetchApiJson(tarnHubRecord *hub, tarnApiJsonScan *scan, char *errmsg) {
    tarnHubEnum *e = &hub->enumeration;
    // Runs at most twice: a compact reply that cannot be decoded disables the compact form before
    // continuing, and the plain round returns on every path.
    for (;;) {
        int compact =
            !(e->flags & TARN_HUBENUM_COMPACT_DISABLED) && e->firmwareRelease[0] && e->reference;
        // Large enough for the longest compact request: 17 characters up to "fw=", 63 of escaped
        // release, 5 to end the line and headers, and a terminator make 86 of the 98 bytes.
        char request[3 * TARN_FIRMWARE_RELEASE_SIZE + 32];
        if (compact) {
            char release[3 * TARN_FIRMWARE_RELEASE_SIZE];
            encodeRelease(e->firmwareRelease, release, sizeof release);
            snprintf(request, sizeof request, "GET /api.json?fw=%s \r\n\r\n", release);
        } else {
            strcpy(request, "GET /api.json \r\n\r\n");
        }
        Reply reply = {nullptr, 0,
                       e->bufferSize > TARN_APIJSON_MIN_BUFFER ? e->bufferSize
                                                               : TARN_APIJSON_MIN_BUFFER};
        reply.data = (char *)malloc((size_t)reply.size);
        if (!reply.data) return tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);
        tarnErrorCode rc = download(hub, request, &reply, errmsg);
        // A failed transfer says nothing about the layout, so release and reference are kept and
        // the next fetch may be compact again.
        if (rc < 0) {
            free(reply.data);
            return rc;
        }

        if (compact) {
            rc = tarnApiJsonDecodeCompact(scan, e->reference, e->referenceLength, reply.data,
                                          reply.length, errmsg);
            free(reply.data);
            applyScan(hub, scan);
            if (rc == TARN_SUCCESS) return TARN_SUCCESS;
            forgetReference(e);
            disableCompact(hub);
            continue;
        }

        rc = tarnApiJsonDecodePlain(scan, reply.data, reply.length, errmsg);
        applyScan(hub, scan);
        if (rc < 0) {
            forgetReference(e);
            free(reply.data);
            return rc;
        }
        // The reply buffer changes owner here: it becomes the reference for later compact replies
        // and must not be freed on this path.
        free(e->reference);
        e->reference = reply.data;
        e->referenceLength = reply.length;
        if (scan->firmwareSeen)
            tarnStrCopy(e->firmwareRelease, sizeof e->firmwareRelease, scan->firmwareRelease,
                        sizeof e->firmwareRelease - 1);
        return TARN_SUCCESS;
    }
}

// A device the hub no longer reports: hub numbers that led to it lead nowhere now, since its
// device index goes to the next new device.
static void forgetDevice(tarnHubRecord *hub, tarnStrRef serial) {
    // The index is looked up before the departure is announced, while the directory still holds
    // the device. Several hub numbers may lead to it, so the loop goes through the whole map.
    int deviceIndex = tarnWpDeviceIndex(serial);
    for (int i = 0; deviceIndex >= 0 && i < TARN_INDEX_MAP_SIZE; i++)
        if (tarnIndexMapGet(hub->notify.indexMap, i) == deviceIndex)
            tarnIndexMapSet(hub->notify.indexMap, i, TARN_INDEX_NONE);
    tarnDeviceDeparted(serial);
}

// A failed fetch is only logged and still ends in TARN_SUCCESS; the error returned from here is
// the one for too many known devices. The caller holds the registry lock.
static tarnErrorCode enumerateHub(tarnHubRecord *hub, int forceUpdate, char *errmsg) {
    int connected = tarnHubLinkState(hub) == TARN_HUB_LINK_CONNECTED;
    uint64_t now = tarnapiTickCount();
    // Only a connected hub can be answered from the last enumeration. A disconnected one goes on,
    // so that its devices are dropped at once.
    if (!forceUpdate && connected &&
        now < tarnNextEnumerationGet(&hub->enumeration.nextEnumeration))
        return TARN_SUCCESS;

    tarnApiJsonScan scan;
    tarnApiJsonScanInit(&scan, hub->url, hub->notify.indexMap);
    scan.knownCount = tarnWpListByHub(hub->url, scan.known);
    if (scan.knownCount > TARN_WP_LIST_MAX)
        return tarnFormatError(TARN_IO_ERROR, errmsg, "too many device on this Net hub", TAG,
                               __LINE__);

    if (connected) {
        char fetchError[TARN_ERRMSG_SIZE] = "";
        if (fetchApiJson(hub, &scan, fetchError) < 0) {
            char name[TARN_HUB_NAME_SIZE];
            maskedName(hub, name, sizeof name);
            tarnDebugLog(TAG, __LINE__, "error with hub %s : %s\n", name, fetchError);
        }
    }
    // met is filled only by decoding. For a disconnected hub it is all zero and every known device
    // is dropped; after a failed fetch, those not reached before the failure are.
    for (int i = 0; i < scan.knownCount; i++)
        if (!scan.met[i]) forgetDevice(hub, scan.known[i]);

    // The clock is read again so that the validity counts from the end of the fetch. A hub that
    // was disconnected is asked at most 500 ms later once its link is back, instead of 10000 ms by
    // default.
    hub->enumeration.nextEnumeration =
        tarnapiTickCount() + (connected ? __atomic_load_n(&deviceListValidityMs, __ATOMIC_ACQUIRE)
                                        : DISCONNECTED_RECHECK_MS);
    return TARN_SUCCESS;
}

tarnErrorCode tarnapiUpdateDeviceList(int forceUpdate, char *errmsg) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    // A forced update waits its turn. An ordinary one returns success at once when another thread
    // is already enumerating, since that thread is doing the same work.
    if (forceUpdate)
        tarnLockEnter(ctx->enumLock);
    else if (!tarnLockTryEnter(ctx->enumLock))
        return TARN_SUCCESS;
    // Locks are taken in the order enumLock, usbLock, hubRegistryLock and released in reverse. The
    // last is taken anew for each slot, so other threads can use the registry between two hubs.
    tarnLockEnter(ctx->usbLock);

    // Devices attached by USB are enumerated by the USB path, which this build does not have.
    tarnErrorCode result = TARN_SUCCESS;
    for (int slot = 0; slot < TARN_MAX_HUBS; slot++) {
        // The registry lock keeps the hub from being unregistered while it is asked.
        tarnLockEnter(ctx->hubRegistryLock);
        tarnHubRecord *hub = ctx->hubs[slot];
        if (hub) {
            char hubError[TARN_ERRMSG_SIZE] = "";
            tarnErrorCode rc = enumerateHub(hub, forceUpdate, hubError);
            // The first failure is the one reported; the remaining hubs are still asked.
            if (rc < 0 && result == TARN_SUCCESS) {
                char host[TARN_URL_HOST_SIZE] = "";
                uint16_t port = 0;
                // Only host and port go into the message, which keeps any credentials in the URL
                // out of it.
                tarnUrlDecode(hub->url, host, &port, nullptr, nullptr, nullptr, nullptr);
                char text[TARN_ERRMSG_SIZE];
                snprintf(text, sizeof text, "Enumeration failed for %s:%d (%.150s)", host, port,
                         hubError);
                result = tarnFormatError(rc, errmsg, text, nullptr, 0);
            }
        }
        tarnLockLeave(ctx->hubRegistryLock);
    }

    tarnLockLeave(ctx->usbLock);
    tarnLockLeave(ctx->enumLock);
    return result;
}
