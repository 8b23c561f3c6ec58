// Hub records and the context's hub table (32 slots, guarded by the hub-registry lock).
//
// A hub record is created by registration (core/tarnapi_hubs.cpp) and destroyed by
// unregistration, which stops the hub's helper thread first: the thread reads the record
// without the registry lock.
//
// The helper thread. Registration starts it with tarnThreadStart on a trampoline that marks
// the thread running, signals threadStarted, runs the body (tarnHttpNotifyThread for HTTP
// hubs, the WebSocket link's for WebSocket hubs) and marks the thread ended when the body
// returns. The body returns soon after it sees TARN_HUB_THREAD_STOP_REQUESTED; unregistration
// sets that state and signals the wake-up socket, so a body that waits on wakeUp.listener
// together with its sockets sees it at once.
#pragma once

#include "core/tarnapi_enum.h"
#include "core/tarnapi_notify.h"
#include "core/tarncontext.h"
#include "core/tarnurl.h"
#include "platform/thread.h"
#include "transport/tarntcp.h"

#define TARN_HUB_NAME_SIZE 256

// Protocol codes of the info.json protocol table.
#define TARN_HUB_PROTO_LEGACY 0
#define TARN_HUB_PROTO_AUTO 1
#define TARN_HUB_PROTO_HTTP 2
#define TARN_HUB_PROTO_WS 3
#define TARN_HUB_PROTO_HTTPS 4
#define TARN_HUB_PROTO_WSS 5
#define TARN_HUB_PROTO_UNKNOWN 6
#define TARN_HUB_PROTO_TABLE_SIZE 4

// threadState
#define TARN_HUB_THREAD_NOT_STARTED 0
#define TARN_HUB_THREAD_RUNNING 1
#define TARN_HUB_THREAD_STOP_REQUESTED 2
#define TARN_HUB_THREAD_ENDED 3

// linkState
#define TARN_HUB_LINK_DISCONNECTED 0
#define TARN_HUB_LINK_CONNECTING 1
#define TARN_HUB_LINK_CONNECTED 2
#define TARN_HUB_LINK_CLOSING 3
#define TARN_HUB_LINK_CLOSED 4

#define TARN_DIGEST_FIELD_SIZE 256 // tarnDigest's longest field and a terminator
#define TARN_URL_TEXT_SIZE 29      // a dictionary text (28 characters) and a terminator

typedef struct tarnHubProtocol {
    int code; // TARN_HUB_PROTO_*
    uint16_t port;
} tarnHubProtocol;

// What an HTTP hub keeps for its requests: the notification request, and the Digest
// material. Everything but notifyRequest is guarded by the hub's lock.
typedef struct tarnHubHttp {
    tarnTcpRequest *notifyRequest; // created and used by the hub's thread; freed with the hub
    int hasUser, hasPassword;
    char user[TARN_URL_TEXT_SIZE];
    char password[TARN_URL_TEXT_SIZE];
    int hasRealm; // set by the first accepted challenge
    char realm[TARN_DIGEST_FIELD_SIZE];
    char nonce[TARN_DIGEST_FIELD_SIZE];
    char opaque[TARN_DIGEST_FIELD_SIZE];
    uint8_t ha1[16];
    int32_t nonceCount;
} tarnHubHttp;

// The WebSocket part is the link's own (receive buffer, channel locks); null until the link
// sets it up.
typedef struct tarnHubWs tarnHubWs;

struct tarnHubRecord {
    tarnUrlRef url;                // as registered
    char name[TARN_HUB_NAME_SIZE]; // the URL text as registered, used in every message;
                                   // log it through tarnMaskUrlPassword
    char serial[TARN_SERIAL_SIZE]; // from info.json, empty when none
    tarnHubProtocol protocols[TARN_HUB_PROTO_TABLE_SIZE];
    int protocolCount; // entries info.json listed
    int nextProtocol;  // next protocol table entry to consider
    int protocol;      // in use: TARN_URL_PROTO_HTTP or TARN_URL_PROTO_WS
    uint16_t port;     // in use

    WakeUpSocket wakeUp;

    tarnThread *thread;
    tarnEvent *threadStarted; // manual reset, set by the trampoline once the thread runs
    int threadState;          // TARN_HUB_THREAD_*; read and written with tarnHubThreadState*
    int linkState;            // TARN_HUB_LINK_*; read and written with tarnHubLinkState*

    int writeProtected;   // api.json has a non-empty "adminPassword"
    int adminAccess;      // the WebSocket authentication granted write rights
    tarnStrRef hubSerial; // the hub's own device, learnt at enumeration

    tarnHubNotify notify;    // notification buffer, resume position, keep-alive, index map
    tarnHubEnum enumeration; // enumeration state

    tarnLock *lock; // the hub's (authentication) lock: last error and authentication fields
    tarnErrorCode lastError;
    char lastErrmsg[TARN_ERRMSG_SIZE];

    tarnHubHttp http;
    tarnHubWs *ws;
    uint64_t createdAt;
};

static inline int tarnHubThreadState(tarnHubRecord *hub) {
    return __atomic_load_n(&hub->threadState, __ATOMIC_ACQUIRE);
}
static inline void tarnHubSetThreadState(tarnHubRecord *hub, int state) {
    __atomic_store_n(&hub->threadState, state, __ATOMIC_RELEASE);
}
static inline int tarnHubLinkState(tarnHubRecord *hub) {
    return __atomic_load_n(&hub->linkState, __ATOMIC_ACQUIRE);
}
static inline void tarnHubSetLinkState(tarnHubRecord *hub, int state) {
    __atomic_store_n(&hub->linkState, state, __ATOMIC_RELEASE);
}

// Creates the record of a hub URL: parses it, reads info.json for "auto://" URLs, chooses
// the protocol and sets up the parts the link needs. 0 and *out, or a negative code with the
// message in errmsg (a URL syntax error without file tag).
tarnErrorCode tarnHubCreate(const char *text, tarnHubRecord **out, char *errmsg);
// Releases everything the record holds. The hub's thread must have ended.
void tarnHubDestroy(tarnHubRecord *hub);

// Starts the hub's helper thread (state running, then the body on its own thread). 0, or
// TARN_IO_ERROR with "Unable to start helper thread".
tarnErrorCode tarnHubStartThread(tarnHubRecord *hub, char *errmsg);
// Asks the thread to stop, wakes it and waits for it: up to timeoutMs counted from since,
// then at most 1000 ms more before it is killed.
void tarnHubStopThread(tarnHubRecord *hub, uint64_t since, uint32_t timeoutMs);

// Network discovery saw a hub: raises the hub-discovery slot and, while "net" is registered,
// moves the registration from previousUrl (may be null) to url.
void tarnHubDiscovered(const char *serial, const char *url, const char *previousUrl);

// Records the last failure of the hub's link under the hub lock.
void tarnHubSetLastError(tarnHubRecord *hub, tarnErrorCode code, const char *errmsg);

// The name of a protocol code ("Legacy", "Auto", "HTTP", "WebSocket", "Secure HTTP",
// "Secure WebSocket", "Unknown").
const char *tarnHubProtocolName(int code);

// Reads a hub's info.json reply (as tarnTcpDownload returns it): the serial (at most 19
// characters) and up to four {protocol, port} entries. 0, or a negative code with the
// message (tag "tarnapi") in errmsg.
tarnErrorCode tarnHubParseInfoJson(const char *reply, int len, char *serial,
                                   tarnHubProtocol protocols[TARN_HUB_PROTO_TABLE_SIZE],
                                   int *protocolCount, char *errmsg);
// The protocol choice: the next HTTP or WebSocket entry of the table from hub->nextProtocol
// on, or, without a serial, the URL's own. 0 with hub->protocol and hub->port set, or a
// negative code.
tarnErrorCode tarnHubChooseProtocol(tarnHubRecord *hub, char *errmsg);

// Slot of the hub that designates the same hub as url (same host, domain and port), or -1.
int tarnHubFindByUrl(tarnContext *ctx, tarnUrlRef url);
// Slot of the hub whose own serial is hubSerial, or -1; *url receives its URL.
int tarnHubFindBySerial(tarnContext *ctx, tarnStrRef hubSerial, tarnUrlRef *url);
// Whether any registered hub still has a request in flight.
int tarnHubTableHasPending(tarnContext *ctx);
// Empties the slot: stops the hub's thread, destroys the hub record and releases and marks
// for removal every device behind the hub.
void tarnHubUnregisterSlot(tarnContext *ctx, int slot);
void tarnHubTableUnregisterAll(tarnContext *ctx);
// Releases the request object of every device behind the hub at url and marks the device for
// removal.
void tarnHubReleaseDevices(tarnContext *ctx, tarnUrlRef url);

// The network time-out of the library's settings (20000 ms unless changed).
uint32_t tarnNetworkTimeoutMs(void);
