// The root URL of the hub through which a device is reached.
#include "core/tarnhub.h"

#include "core/tarnhash.h"
#include "core/tarnmemory.h"
#include "core/tarnurl.h"

#include <stdio.h>
#include <string.h>

static const char *const TAG = "tarnapi";

static const char *protocolText(int protocol) {
    switch (protocol) {
    case TARN_HUB_PROTO_HTTP:
        return "http";
    case TARN_HUB_PROTO_HTTPS:
        return "https";
    case TARN_HUB_PROTO_WSS:
        return "wss";
    default:
        return "ws";
    }
}

// Turns the name into a serial, then answers from the device's URL: a fixed text for USB, a URL
// built from its parts for a network hub. Each output may be null, but not all three at once.
tarnErrorCode tarnapiResolveDeviceUrl(const char *name, char *rootSerial, char *url, int urlSize,
                                      int *needed, char *errmsg) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    if (!rootSerial && !url && !needed)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, "Invalid argument", TAG, __LINE__);
    tarnStrRef ref = name ? tarnDictPut(name, -1, 1) : TARN_INVALID_REF;
    int serial = ref == TARN_INVALID_REF ? -1 : tarnWpResolve(ref);
    tarnUrlRecord rec;
    if (serial < 0 || tarnUrlGet(tarnWpDeviceUrl((tarnStrRef)serial), &rec) < 0)
        return tarnFormatError(TARN_DEVICE_NOT_FOUND, errmsg, "Device not found", TAG, __LINE__);
    // Later exits then leave an empty string instead of whatever the buffer held.
    if (url && urlSize > 0) url[0] = 0;

    if (tarnUrlKind(&rec) == TARN_URL_USB) {
        if (rootSerial) rootSerial[0] = 0;
        if (url && urlSize > 4) tarnStrCopy(url, (size_t)urlSize, "usb", 3);
        if (needed) *needed = 4;
        return TARN_SUCCESS;
    }

    char root[TARN_SERIAL_SIZE] = "";
    char path[TARN_HUB_NAME_SIZE] = "";
    int pathNeeded = 0;
    if (tarnWpDevicePath((tarnStrRef)serial, root, path, sizeof path, &pathNeeded) < 0)
        return tarnFormatError(TARN_DEVICE_NOT_FOUND, errmsg, "Device not found", TAG, __LINE__);

    // The protocol and port the hub uses; a device whose hub is no longer registered keeps
    // those of its URL.
    tarnUrlRef hubUrl = tarnUrlWithoutPath(tarnWpDeviceUrl((tarnStrRef)serial), 1);
    int protocol = rec.protocol;
    int port = rec.port;
    // The lock spans both the search and the reads, because the slot number means nothing once
    // another thread can unregister the hub. tarnHubFindByUrl enters the same lock again, so it
    // has to be reentrant.
    tarnLockEnter(ctx->hubRegistryLock);
    int slot = hubUrl == TARN_INVALID_REF ? -1 : tarnHubFindByUrl(ctx, hubUrl);
    if (slot >= 0) {
        protocol = ctx->hubs[slot]->protocol;
        port = ctx->hubs[slot]->port;
    }
    tarnLockLeave(ctx->hubRegistryLock);

    char host[TARN_URL_HOST_SIZE];
    tarnUrlDecode(hubUrl == TARN_INVALID_REF ? tarnWpDeviceUrl((tarnStrRef)serial) : hubUrl, host,
                  nullptr, nullptr, nullptr, nullptr, nullptr);
    char text[TARN_HUB_NAME_SIZE + TARN_URL_HOST_SIZE + 16];
    // snprintf returns the full length even when it cuts the text, so *needed is right for a
    // caller whose buffer is too small: a URL of 13 characters reports 14, the terminating zero
    // included.
    int n = snprintf(text, sizeof text, "%s://%s:%d%s", protocolText(protocol), host, port, path);
    if (url && urlSize > 0) snprintf(url, (size_t)urlSize, "%s", text);
    if (needed) *needed = n + 1;
    // A device that is its own root gives an empty root serial; the comparison is with the name as
    // the caller passed it.
    if (rootSerial) tarnStrCopy(rootSerial, TARN_SERIAL_SIZE, strcmp(root, name) ? root : "", 19);
    return TARN_SUCCESS;
}
