// Device requests: the per-device request objects of HTTP hubs, synchronous and asynchronous
// requests, and device-log pulls.
//
// Request objects and their lifetime. The reusable HTTP request object of a device lives in
// the context's per-device table. When the device leaves, its object leaves the table but is
// kept, with its hub, until the hub itself goes (tarnFreeHubRequests): other threads may
// still be waiting on it (the hub's thread on an asynchronous request in flight, a caller on a
// synchronous one), and an object kept that way serves the next device of the same hub.
//
// For the hub registry: hub destruction calls tarnFreeHubRequests(hub) once the hub's thread
// has ended, before the record goes.
#pragma once

#include "core/tarncontext.h"
#include "transport/tarntcp.h"

#include <stdint.h>

typedef struct tarnTcpRequest tarnTcpRequest;

// Request handle kinds.
#define TARN_HANDLE_USB 1
#define TARN_HANDLE_DEVICE 2 // the reusable HTTP request object of the device
#define TARN_HANDLE_OWN 5    // an object made for this one request (WebSocket hubs)

struct tarnRequestHandle {
    int kind;
    tarnTcpRequest *request; // kinds 2 and 5; null once the hub that owned it has gone
    tarnRequestHandle *next; // in the context's list of open handles
};

// The time-out of a request: networkTimeoutMs, or 60000 / 600000 ms when the path named
// after the method is one of the slow ones.
uint64_t tarnRequestTimeoutMs(const char *request, int length, uint64_t networkTimeoutMs);

// An asynchronous request to a device: callback completes it on the hub's thread. timeoutMs
// 0 takes the request's own time-out; noWait fails with TARN_DEVICE_BUSY instead of waiting
// while the device's object still carries another request. hub is the device's hub when the
// caller runs on that hub's thread (null: looked up in the registry).
tarnErrorCode tarnDeviceAsyncRequest(const char *serialOrName, const char *request, int length,
                                     tarnReqCallback callback, void *callbackCtx,
                                     uint64_t timeoutMs, int noWait, tarnHubRecord *hub,
                                     char *errmsg);

// A device has gone (or its hub has): its request object is released and it is marked for
// removal, which raises the removal callback.
void tarnDeviceDeparted(tarnStrRef serial);
// Takes the reusable HTTP request object of a device index out of the table (see above).
void tarnReleaseDeviceRequest(int deviceIndex);
// The request object of a device index for hub, from the table or made for it; null when
// memory is short.
tarnTcpRequest *tarnDeviceRequest(int deviceIndex, tarnHubRecord *hub);
// The hub's request objects that carry an asynchronous request in flight (at most max), for
// its thread to wait on and complete. Returns the count.
int tarnHubAsyncRequests(tarnHubRecord *hub, tarnTcpRequest **out, int max);
// Frees every request object of the hub, kept or in the table; open handles on them are
// left without an object.
void tarnFreeHubRequests(tarnHubRecord *hub);

// Open handles (guarded by the request-table lock).
void tarnHandlePush(tarnRequestHandle *handle);
// Takes the handle out of the list; 0, or -1 when it is not there.
int tarnHandleRemove(tarnRequestHandle *handle);

// Pulls the pending log lines of a device index when its log is watched and lines were
// announced. 0, or the code of a request that could not be sent.
tarnErrorCode tarnDeviceLogPull(int deviceIndex, char *errmsg);
// The same for the hub threads, which call it on every turn for the devices of their hub:
// the hub is not looked up in the registry, which unregistration holds while it waits for
// the thread to end.
tarnErrorCode tarnDeviceLogPullOnHub(int deviceIndex, tarnHubRecord *hub, char *errmsg);
// Handles a device's reply to a log pull: its lines to the device-log callback, the next
// position into its record.
void tarnDeviceLogReply(int deviceIndex, const uint8_t *data, int length);
