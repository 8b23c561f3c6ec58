// The object layer's entry points into the directory.
#include "core/tarnapi.h"

#include "core/tarncontext.h"
#include "core/tarnhash.h"
#include "core/tarnhub.h"
#include "core/tarnmemory.h"
#include "core/tarnurl.h"

#include <string.h>

// Answers the object layer's questions about devices, functions and hubs by looking them up in the
// directory and copying the result into the caller's buffers. Each entry point first checks that a
// context exists, then its arguments, and reports a failed lookup as TARN_DEVICE_NOT_FOUND, except
// that listing an unknown hub gives an empty list. Descriptors are turned back into 16-bit string
// references, which are the keys of the lookups.
static const char *const TAG = "tarnapi";

// Room ListHubDevices reserves per device: a serial and its separator.
#define HUB_LIST_ENTRY 21

tarnErrorCode tarnapiDescribeDevice(tarnDeviceDescriptor device, tarnDeviceInfo *info,
                                    char *errmsg) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    if (device < 0 || !info)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
    // The cast drops the high bits, so 0x10005 would become 5; the range test below comes before
    // the lookup, so such a descriptor is refused instead of naming another device.
    tarnStrRef serial = (tarnStrRef)device;
    tarnWpFields wp;
    if (device > 0xFFFF || tarnWpGet(serial, &wp) < 0)
        return tarnFormatError(TARN_DEVICE_NOT_FOUND, errmsg, nullptr, TAG, __LINE__);

    tarnUrlRecord url;
    // The USB hook is asked only when the device's recorded URL is a USB one. If it fails, the
    // white-pages answer below is used instead.
    if (ctx->usbHooks && wp.url != TARN_INVALID_REF && tarnUrlGet(wp.url, &url) == 0 &&
        tarnUrlKind(&url) == TARN_URL_USB && ctx->usbHooks->describeDevice(ctx, serial, info) == 0)
        return TARN_SUCCESS;

    // Clears whatever the USB attempt may have left in the record.
    memset(info, 0, sizeof *info);
    info->vendorId = TARN_USB_VENDOR_ID;
    info->deviceId = wp.productId;
    info->deviceRelease = 0;
    info->interfaceCount = 1;
    tarnStrCopy(info->manufacturer, sizeof info->manufacturer, "Tarnwick", sizeof "Tarnwick");
    tarnDictText(wp.productName, info->productName, sizeof info->productName);
    tarnDictText(serial, info->serial, sizeof info->serial);
    tarnDictText(wp.logicalName, info->logicalName, sizeof info->logicalName);
    info->firmware[0] = 0;
    info->beacon = (uint8_t)wp.beacon;
    return TARN_SUCCESS;
}

tarnErrorCode tarnapiDescribeFunction(tarnFunctionDescriptor function,
                                      tarnDeviceDescriptor *deviceOut, char *serial,
                                      char *functionId, char *baseClass, char *logicalName,
                                      char *value, char *errmsg) {
    if (!tarnContextGet())
        return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    if (tarnYpDescribe(function, serial, functionId, baseClass, logicalName, value) < 0)
        return tarnFormatError(TARN_DEVICE_NOT_FOUND, errmsg, nullptr, TAG, __LINE__);
    // The low 16 bits are the serial reference: function 0x00120034 gives device 0x34. It is
    // written only after the lookup succeeded.
    if (deviceOut) *deviceOut = function & 0xFFFF;
    return TARN_SUCCESS;
}

int tarnapiListHubDevices(const char *hubSerial, char *buffer, int size, int *needed,
                          char *errmsg) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    if (!buffer || size <= 0)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
    buffer[0] = 0;
    if (needed) *needed = 0;
    tarnStrRef hubRef = hubSerial ? tarnDictPut(hubSerial, -1, 1) : (tarnStrRef)TARN_INVALID_REF;
    tarnUrlRef hubUrl;
    // An unknown hub is not an error: the text is empty, *needed is 0 and the result is 0.
    if (tarnHubFindBySerial(ctx, hubRef, &hubUrl) < 0) return 0;

    tarnStrRef devices[TARN_WP_LIST_MAX];
    int listed = tarnWpListByHub(hubUrl, devices);
    // The count returned may exceed the array, so it is cut to the entries that fit.
    if (listed > TARN_WP_LIST_MAX) listed = TARN_WP_LIST_MAX;
    int count = 0;
    for (int i = 0; i < listed; i++)
        if (devices[i] != hubRef) devices[count++] = devices[i];
    // Three devices need 63 bytes. A size of 64 is refused, since 63 >= 63, and 65 is the smallest
    // that works. *needed is set first, so the caller can retry with a larger buffer.
    if (needed) *needed = HUB_LIST_ENTRY * count;
    if (HUB_LIST_ENTRY * count >= size - 1) return 0;

    int length = 0;
    // Serials are at most 19 characters, but the dictionary holds 28: stay inside the buffer
    // whatever it holds.
    for (int i = 0; i < count && length < size - 2; i++) {
        // The loop condition leaves at least 2 bytes after the separator, enough for one character
        // and the terminator.
        if (i > 0) buffer[length++] = ',';
        int n = tarnDictText(devices[i], buffer + length, size - length);
        if (n > 0) length += n;
    }
    buffer[length] = 0;
    return length;
}

tarnErrorCode tarnapiDeviceSubPath(tarnDeviceDescriptor device, char *rootSerial, char *path,
                                   int size, int *needed, char *errmsg) {
    if (!tarnContextGet())
        return tarnFormatError(TARN_NOT_INITIALIZED, errmsg, nullptr, TAG, __LINE__);
    if (!rootSerial && !path && !needed)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
    // The range is tested before the cast, so a descriptor too large for a reference never reaches
    // the lookup.
    if (device < 0 || device > 0xFFFF ||
        tarnWpDevicePath((tarnStrRef)device, rootSerial, path, size, needed) < 0)
        return tarnFormatError(TARN_DEVICE_NOT_FOUND, errmsg, nullptr, TAG, __LINE__);
    // Added only after success: the path "/" with its terminator takes 2 bytes and is reported as
    // 6.
    if (needed) *needed += 4;
    return TARN_SUCCESS;
}
