// The one global context of the core, shared by the core and the transport.
//
// Locks. All are re-entrant for the thread that holds them. Where several are held they are
// taken in this order, outermost first, and never the other way round:
//   enumLock            whole of a device-list update, and Stop
//   usbLock             USB periodic processing; event handling only tries it
//   hubRegistryLock     hub table, registration flags, callback slots
//   requestTableLock    per-device request objects and the list of open request handles
//   deviceCallbackLock  held while a device-level callback runs (log line, arrival, change,
//                       configuration change, removal, hub discovery)
//   functionCallbackLock held while a function value, beacon or timed-report callback runs;
//                       never taken together with deviceCallbackLock
//   directory locks     white pages, yellow pages, blocks, dictionary (core/tarnhash.h)
//   deviceRecordLock    the 256 tarnDeviceRecords; innermost, nothing is called under it
// A callback may call back into the core, so the callback locks sit above the directory
// locks; the directory itself raises no callback while one of its own locks is held.
#pragma once

#include "core/tarnapi.h"
#include "platform/event.h"
#include "platform/lock.h"

#include <stdint.h>

// Records owned by later parts of the core and by the transport; the context only holds them.
typedef struct tarnHubRecord tarnHubRecord;
typedef struct tarnTcpRequest tarnTcpRequest;
typedef struct tarnRequestHandle tarnRequestHandle;
typedef struct tarnUsbDevice tarnUsbDevice;
typedef struct tarnSsdpState tarnSsdpState;
typedef struct tarnContext tarnContext;

#define TARN_MAX_HUBS 32
#define TARN_MAX_DEVICES 256
#define TARN_NAME_CACHE_SIZE 16

// Registration flags.
#define TARN_REG_USB 1
#define TARN_REG_NET 2

// tarnDeviceRecord.flags
#define TARN_DEVLOG_WATCHING 1
#define TARN_DEVLOG_PENDING 2
#define TARN_DEVLOG_PULLING 4

// The reference of the empty text, which marks a free device record.
#define TARN_EMPTY_REF 255

typedef struct tarnDeviceRecord {
    tarnStrRef serial;
    uint32_t flags;
    uint32_t logPosition;
    int64_t timeReference;     // device time of the last timed-report time base, ms
    int64_t timeReferenceStep; // duration carried with that time base, ms
} tarnDeviceRecord;

// Host-name cache of the transport; url TARN_INVALID_REF marks a free entry.
typedef struct tarnTcpNameCache {
    tarnUrlRef url;
    uint32_t address; // IPv4, network byte order
    uint64_t resolvedAt;
} tarnTcpNameCache;

typedef struct tarnCallbacks {
    tarnLogCallback log;
    tarnDeviceLogCallback deviceLog;
    tarnDeviceCallback deviceArrival;
    tarnDeviceCallback deviceChange;
    tarnBeaconCallback beaconChange;
    tarnDeviceCallback deviceConfigChange;
    tarnDeviceCallback deviceRemoval;
    tarnFunctionValueCallback functionValue;
    tarnTimedReportCallback timedReport;
    tarnHubDiscoveryCallback hubDiscovery;
} tarnCallbacks;

// Progress 100 means idle or finished, 0-99 running, negative failed with that code.
typedef struct tarnFirmwareState {
    tarnLock *lock;
    int progress;
    char *serial;
    char *firmwarePath;
    char *settings;
} tarnFirmwareState;

// Parts that run on their own threads plug their shutdown in here when they start (the USB
// path when "usb" is registered, network discovery when "net" is), so that Stop has nothing
// to do for a part that never ran.
typedef struct tarnUsbHooks {
    int (*hasPending)(tarnContext *ctx); // transfers still in flight
    void (*process)(tarnContext *ctx);   // periodic processing; called with usbLock held
    void (*stop)(tarnContext *ctx);
    // 0 and *info filled when the device is attached by USB and the path has read it.
    int (*describeDevice)(tarnContext *ctx, tarnStrRef serial, tarnDeviceInfo *info);
} tarnUsbHooks;

typedef struct tarnDiscoveryHooks {
    // Stops the discovery thread, unregisters the hubs it registered, closes its sockets.
    void (*stop)(tarnContext *ctx);
} tarnDiscoveryHooks;

struct tarnContext {
    tarnLock *enumLock;
    tarnLock *usbLock;
    tarnLock *deviceRecordLock;
    tarnLock *hubRegistryLock;
    tarnLock *requestTableLock;
    tarnLock *deviceCallbackLock;
    tarnLock *functionCallbackLock;

    tarnEvent *wakeUpEvent; // auto-reset; the USB path signals arrived data

    int registered; // TARN_REG_*

    int usbDeviceCounter;
    tarnUsbDevice *usbDevices;
    const tarnUsbHooks *usbHooks;

    tarnHubRecord *hubs[TARN_MAX_HUBS];

    tarnTcpRequest *deviceRequests[TARN_MAX_DEVICES];
    tarnRequestHandle *openRequests;

    tarnDeviceRecord devices[TARN_MAX_DEVICES];

    tarnSsdpState *discovery;
    const tarnDiscoveryHooks *discoveryHooks;

    // Written with tarnCallbackStore, read with tarnCallbackLoad: core threads read them
    // while the application thread may be setting them.
    tarnCallbacks callbacks;

    tarnFirmwareState firmware;

    void *hidLibrary; // platform library the USB path loads at run time

    tarnTcpNameCache nameCache[TARN_NAME_CACHE_SIZE];

    // The network time-out of the library's settings; 0 stands for the default, 20000 ms.
    uint32_t networkTimeoutMs;
};

// The running context, or null.
tarnContext *tarnContextGet(void);

#define tarnCallbackLoad(slot) __atomic_load_n(&(slot), __ATOMIC_ACQUIRE)
#define tarnCallbackStore(slot, fn) __atomic_store_n(&(slot), (fn), __ATOMIC_RELEASE)

// Raise a callback slot when it is set, holding the lock its kind runs under. Each is a no-op
// without a context.
void tarnCallDeviceLog(tarnDeviceDescriptor device, const char *line);
void tarnCallDeviceArrival(tarnDeviceDescriptor device);
void tarnCallDeviceChange(tarnDeviceDescriptor device);
void tarnCallBeaconChange(tarnDeviceDescriptor device, int beacon);
void tarnCallDeviceConfigChange(tarnDeviceDescriptor device);
void tarnCallDeviceRemoval(tarnDeviceDescriptor device);
void tarnCallFunctionValue(tarnFunctionDescriptor function, const char *value);
void tarnCallTimedReport(tarnFunctionDescriptor function, double timestamp, const uint8_t *bytes,
                         int count, double duration);
void tarnCallHubDiscovery(const char *serial, const char *url);
