// Public entry points of the device-access core. The object layer reaches the core only
// through these; later parts of the core (hubs, enumeration, requests, firmware) add theirs
// here too.
#pragma once

#include "core/tarnerror.h"

#include <stdint.h>

// A reference into the string dictionary; TARN_INVALID_REF means absent.
typedef uint16_t tarnStrRef;
// The dictionary reference of a URL record.
typedef uint16_t tarnUrlRef;
#define TARN_INVALID_REF 0xFFFF

// A device is named by the reference of its serial number.
typedef int32_t tarnDeviceDescriptor;
// A function: serial reference in the low 16 bits, function-identifier reference in the high
// 16 bits. Both references stay below 8192, so a valid descriptor is never negative.
typedef int32_t tarnFunctionDescriptor;

// Vendor identifier that the maker's USB devices carry.
#define TARN_USB_VENDOR_ID 0x7A4E

// Text sizes of the records below, terminator included.
#define TARN_SERIAL_SIZE 20
#define TARN_NAME_SIZE 20
#define TARN_PRODUCT_SIZE 28
#define TARN_FIRMWARE_SIZE 22
#define TARN_VALUE_SIZE 7

typedef struct tarnDeviceInfo {
    uint16_t vendorId;
    uint16_t deviceId;
    uint16_t deviceRelease;
    uint16_t interfaceCount;
    char manufacturer[TARN_NAME_SIZE];
    char productName[TARN_PRODUCT_SIZE];
    char serial[TARN_SERIAL_SIZE];
    char logicalName[TARN_NAME_SIZE];
    char firmware[TARN_FIRMWARE_SIZE];
    uint8_t beacon;
} tarnDeviceInfo;

// Callback slots. They run on the thread that detected the event; see core/tarncontext.h for
// the lock held while each one runs.
typedef void (*tarnLogCallback)(const char *line, int length);
typedef void (*tarnDeviceLogCallback)(tarnDeviceDescriptor device, const char *line);
typedef void (*tarnDeviceCallback)(tarnDeviceDescriptor device);
typedef void (*tarnBeaconCallback)(tarnDeviceDescriptor device, int beacon);
typedef void (*tarnFunctionValueCallback)(tarnFunctionDescriptor function, const char *value);
typedef void (*tarnTimedReportCallback)(tarnFunctionDescriptor function, double timestamp,
                                        const uint8_t *bytes, int count, double duration);
typedef void (*tarnHubDiscoveryCallback)(const char *serial, const char *url);

// Creates the one context of the process. A second start fails with TARN_DEVICE_BUSY and
// leaves the running context as it is.
tarnErrorCode tarnapiStartAPI(char *errmsg);
// Stops every thread, unregisters every hub and destroys the context; nothing without one.
void tarnapiStopAPI(void);

// Milliseconds on a time base that starts at the wall-clock time of the first call and never
// goes backwards. Every time-out of the core is measured with it.
uint64_t tarnapiTickCount(void);

// Each setter starts the core when it is not running and returns that start's result.
tarnErrorCode tarnapiSetLogCallback(tarnLogCallback fn);
tarnErrorCode tarnapiSetDeviceLogCallback(tarnDeviceLogCallback fn);
tarnErrorCode tarnapiSetDeviceArrivalCallback(tarnDeviceCallback fn);
tarnErrorCode tarnapiSetDeviceChangeCallback(tarnDeviceCallback fn);
tarnErrorCode tarnapiSetBeaconCallback(tarnBeaconCallback fn);
tarnErrorCode tarnapiSetDeviceConfigChangeCallback(tarnDeviceCallback fn);
tarnErrorCode tarnapiSetDeviceRemovalCallback(tarnDeviceCallback fn);
tarnErrorCode tarnapiSetFunctionValueCallback(tarnFunctionValueCallback fn);
tarnErrorCode tarnapiSetTimedReportCallback(tarnTimedReportCallback fn);
tarnErrorCode tarnapiSetHubDiscoveryCallback(tarnHubDiscoveryCallback fn);

// Device information from the USB path for a device attached by USB, otherwise from the
// white pages.
tarnErrorCode tarnapiDescribeDevice(tarnDeviceDescriptor device, tarnDeviceInfo *info,
                                    char *errmsg);

// Any output may be null. Text outputs take TARN_SERIAL_SIZE / TARN_NAME_SIZE bytes, value
// TARN_VALUE_SIZE.
tarnErrorCode tarnapiDescribeFunction(tarnFunctionDescriptor function,
                                      tarnDeviceDescriptor *deviceOut, char *serial,
                                      char *functionId, char *baseClass, char *logicalName,
                                      char *value, char *errmsg);

// The serials of the devices behind the registered hub whose own serial is hubSerial, the hub
// itself left out, joined by ",". *needed receives 21 bytes per device; when that does not
// fit below size - 1 nothing is written. Returns the length written.
int tarnapiListHubDevices(const char *hubSerial, char *buffer, int size, int *needed, char *errmsg);

// The path of a device below the root device of its hub ("/" for a root device,
// "/bySerial/SERIAL/" behind a hub) and that root's serial (TARN_SERIAL_SIZE bytes). Outputs
// may be null, but not all three. *needed counts the path, its terminator and 4 bytes more.
tarnErrorCode tarnapiDeviceSubPath(tarnDeviceDescriptor device, char *rootSerial, char *path,
                                   int size, int *needed, char *errmsg);

// ---- enumeration, device requests, replies ----

// Brings the directory up to date with every registered source. With forceUpdate 0 it
// returns 0 at once while another update runs, and skips connected hubs whose device list is
// still valid.
tarnErrorCode tarnapiUpdateDeviceList(int forceUpdate, char *errmsg);
// How long the device list of a connected hub stays valid (ms) before an update that is not
// forced asks the hub again; 0 restores the default of 10000 ms.
void tarnapiSetDeviceListValidity(uint32_t milliseconds);
// Runs the USB path's periodic processing when nobody else is running it.
tarnErrorCode tarnapiHandleEvents(char *errmsg);

typedef struct tarnRequestHandle tarnRequestHandle;
// Sends request to the device named by serial or logical name and waits for the whole reply,
// which *replyOut points at (header included) until the handle is closed. The handle is
// handed out, and must be closed, even when waiting for the reply failed.
tarnErrorCode tarnapiSyncRequestOpen(tarnRequestHandle **handleOut, const char *serialOrName,
                                     const char *request, int requestLength, const char **replyOut,
                                     int *replyLengthOut, char *errmsg);
// Clears *handleInOut. An unknown handle gives TARN_INVALID_ARGUMENT.
tarnErrorCode tarnapiSyncRequestClose(tarnRequestHandle **handleInOut, char *errmsg);
// Sends request without waiting for the reply; retried once after a device-list update when
// the device cannot be reached.
tarnErrorCode tarnapiAsyncRequest(const char *serialOrName, const char *request, int requestLength,
                                  char *errmsg);
// Turns the watching of a device's log on or off and pulls what it announced.
void tarnapiStartStopDeviceLog(const char *serial, int on);

// The raw text of the value at a "|"-separated path of member names (and array indexes) in
// a JSON reply (withHeader: behind its HTTP header). Returns its length with *valueOut
// pointing into data, or a negative code with *valueOut at an empty text.
int tarnapiExtractJsonPath(const char *path, const char *data, int dataLength, int withHeader,
                           const char **valueOut, char *errmsg);
// The attributes of a module's api.json text (terminated) as a JSON array of
// "function/attribute=value" strings, written to out (not terminated) as far as whole
// elements fit; *neededOut receives the whole length.
tarnErrorCode tarnapiFlattenSettings(const char *apiJsonText, char *out, int outSize,
                                     int *neededOut, char *errmsg);
// ---- hubs ----

// Registers "usb", "net" (any case) or a hub URL ("[auto://|http://|ws://][user:password@]host
// [:port][/subdomain]", port 4444 by default) and starts the hub's link. Registering the same
// hub (same host, domain and port) again returns 0 and keeps the first registration.
tarnErrorCode tarnapiRegisterHub(const char *text, char *errmsg);
// Stops and forgets what tarnapiRegisterHub started; an unknown URL is ignored.
void tarnapiUnregisterHub(const char *text);

// The root URL of the hub a device is reached through ("usb" for a USB device), the device's
// path included, and the serial of the hub's root device (TARN_SERIAL_SIZE bytes, emptied when
// it is the device asked for). Outputs may be null, but not all three; *needed counts the URL
// and its terminator.
tarnErrorCode tarnapiResolveDeviceUrl(const char *name, char *rootSerial, char *url, int urlSize,
                                      int *needed, char *errmsg);

// The network time-out (ms) the core uses for hub requests and unregistration; 0 restores the
// default of 20000 ms. A no-op without a context.
void tarnapiSetNetworkTimeout(uint32_t milliseconds);
