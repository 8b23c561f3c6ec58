// TCP on IPv4 to network hubs: socket primitives, the WakeUpSocket that wakes a hub's thread,
// the host-name cache, the one-shot download and the request engine (tarnTcpRequest) with
// keep-alive reuse, Digest re-authentication after a 401 and the time-out rule.
//
// Results are core result codes; messages go to the caller's errmsg (TARN_ERRMSG_SIZE bytes,
// may be null) with the file tag "tarntcp". Times are milliseconds of tarnapiTickCount.
//
// Lock order: a request's lock, then its hub's authentication lock (hub->lock). Nothing here
// takes a request lock while holding a hub lock.
#pragma once

#include "core/tarnapi.h"
#include "platform/event.h"
#include "platform/lock.h"
#include "platform/socket.h"

#include <stdint.h>

typedef struct tarnHubRecord tarnHubRecord;

// ---- sockets ----

// Formats "tarntcp:site:tcp(code):" and the system's text for code into errmsg; returns
// TARN_IO_ERROR.
tarnErrorCode tarnTcpSocketError(int site, int code, char *errmsg);
// The same text as a debug line, for failures that do not stop the caller.
void tarnTcpSocketErrorLog(int site, int code);

// Connects within timeoutMs (0: 20 s) and returns 0 with a non-blocking socket with
// TCP_NODELAY and a send buffer of at least 256 KiB in *out; on failure *out is
// TARN_NO_SOCKET.
tarnErrorCode tarnTcpConnect(uint32_t address, uint16_t port, uint64_t timeoutMs, tarnSocket *out,
                             char *errmsg);
// Sends all len bytes; returns len or a negative code.
int tarnTcpWriteAll(tarnSocket s, const void *bytes, int len, char *errmsg);

// ---- WakeUpSocket ----

// A loopback datagram pair: one byte sent on signal makes listener readable, which wakes a
// thread that waits on the listener together with its network sockets.
typedef struct WakeUpSocket {
    tarnSocket listener;
    tarnSocket signal;
} WakeUpSocket;

// Both sockets none; call before anything else.
void tarnWakeUpSocketInit(WakeUpSocket *wake);
tarnErrorCode tarnWakeUpSocketStart(WakeUpSocket *wake, char *errmsg);
// Sends one byte; the value carries no meaning.
tarnErrorCode tarnWakeUpSocketSignal(WakeUpSocket *wake, uint8_t value, char *errmsg);
// Reads and discards one byte, after a wait found the listener readable.
tarnErrorCode tarnWakeUpSocketDrain(WakeUpSocket *wake, char *errmsg);
// Closes both sockets; harmless on a pair that never started.
void tarnWakeUpSocketStop(WakeUpSocket *wake);

// ---- names ----

// The IPv4 address of a hub's host, through the 16-entry cache (10 minutes per entry); 0 on
// failure (errmsg filled) or when the answer has no IPv4 address.
uint32_t tarnTcpResolveHub(tarnUrlRef url, char *errmsg);
// The same without the cache, for a plain host name.
uint32_t tarnTcpResolveName(const char *host, char *errmsg);

// ---- one-shot download ----

// GET path from host:port with "Connection: close" and returns the reply length, the reply
// (status line and headers included; a chunked 200 body decoded) in *reply, which the
// caller frees with free(); or a negative code with *reply null.
int tarnTcpDownload(const char *host, uint16_t port, const char *path, uint64_t timeoutMs,
                    uint8_t **reply, char *errmsg);

// The reply as tarnTcpDownload returns it: unchanged, or with a chunked 200 body decoded.
// Returns the new length; *decoded is a new buffer (the caller frees it) or null when the
// reply stays as it is. Exposed for tests.
int tarnHttpDecodeReply(const uint8_t *reply, int len, uint8_t **decoded);

// ---- request engine ----

// tarnTcpRequest.flags
#define TARN_REQ_KEEPALIVE 1
#define TARN_REQ_BUSY 2

// Completion of an asynchronous request: the reply from replyPos on, its length, the status
// (0 finished normally, else the negative code) and the message (empty for 0). Runs with the
// request's lock held on the thread that completes it; it must not call operations of the
// same request.
typedef void (*tarnReqCallback)(void *context, const uint8_t *data, int length,
                                tarnErrorCode status, const char *errmsg);

// Follows a reply as it arrives, so that one the peer ends by closing can be told whole or
// cut even after the reader has taken its first bytes: an HTTP/1.x reply needs its whole
// header and, when it gives a Content-Length, that many body bytes. Replies in the hubs' own
// "OK" form end only with the close and are always whole.
typedef struct tarnReplyTracker {
    uint8_t head[512];
    int headLen;
    int headerEnd; // offset of the CR LF CR LF, -1 until seen
    long expected; // Content-Length, -1 when none
    int64_t received;
    int gaveUp; // not an HTTP/1.x reply, or a header too long to follow
} tarnReplyTracker;
void tarnReplyTrackReset(tarnReplyTracker *t);
void tarnReplyTrackFeed(tarnReplyTracker *t, const uint8_t *data, int n);
int tarnReplyTrackComplete(const tarnReplyTracker *t);

typedef struct tarnTcpRequest tarnTcpRequest;
struct tarnTcpRequest {
    tarnHubRecord *hub;
    tarnLock *lock;
    tarnEvent *finishedEvent; // manual reset; set while no request is in flight

    char *headerBuf;
    int headerCap;
    uint8_t *bodyBuf;
    int bodyCap, bodyLen;
    uint8_t *replyBuf;
    int replyCap, replyLen;
    int32_t replyPos; // -1 while the reply's first line is not recognised
    tarnReplyTracker replyTrack;
    int32_t authAttempts;

    tarnErrorCode status; // 0 pending, TARN_NO_MORE_DATA finished, other negative failed
    char errmsg[TARN_ERRMSG_SIZE];

    uint64_t openTime, lastWriteTime, lastReadTime;
    uint64_t timeoutMs; // 0: none
    int flags;          // TARN_REQ_*
    int proto;          // TARN_URL_PROTO_HTTP or TARN_URL_PROTO_WS, from the hub

    tarnReqCallback callback;
    void *callbackCtx;

    // HTTP only.
    tarnSocket socket;
    tarnSocket reuseSocket; // kept after a keep-alive completion for the next request

    // WebSocket only: owned by the channel layer of the WebSocket link.
    int linkState;
    int closePending;
    int channel;
    int asyncId;
    tarnTcpRequest *next;
    uint8_t *sendBuf;
    int sendTotal, sendDone;
    uint64_t firstSendTime, lastSendTime;
};

// A request object for one hub (copies its protocol); null when memory is short.
tarnTcpRequest *tarnReqNew(tarnHubRecord *hub);
// Starts a request: waitPrevMs > 0 waits that long for a previous one to finish, otherwise a
// busy object fails with TARN_DEVICE_BUSY. GET requests send their request line only; other
// requests their header (only "Content-Type" lines kept) and body. A request line ending in
// "&. " asks the hub to keep the connection.
tarnErrorCode tarnReqOpen(tarnTcpRequest *req, int64_t waitPrevMs, const char *request, int len,
                          uint64_t timeoutMs, tarnReqCallback callback, void *callbackCtx,
                          char *errmsg);
// One readiness wait (at most 1 s) over the requests' sockets (at most 64) and the wake-up
// listener when given, then receives into every readable request. 0, or a negative code when
// the wait itself failed or a request has no socket.
tarnErrorCode tarnTcpMultiSelectReq(tarnTcpRequest **reqs, int count, WakeUpSocket *wake,
                                    char *errmsg);
// 1 finished, 0 pending, or the negative code it failed with (message in errmsg).
int tarnReqStatus(tarnTcpRequest *req, char *errmsg);
// Takes up to size bytes of the reply (dst null: skips them); returns the count.
int tarnReqRead(tarnTcpRequest *req, uint8_t *dst, int size);
// Ends the current request; its connection is closed unless a keep-alive completion kept it.
void tarnReqClose(tarnTcpRequest *req);
void tarnReqFree(tarnTcpRequest *req);
// Whether the hub still has a request in flight.
int tarnReqHasPending(tarnHubRecord *hub);
// 0, or TARN_TIMEOUT once the request is past its time-out with 5 s of silence.
tarnErrorCode tarnReqCheckTimeout(tarnTcpRequest *req, char *errmsg);

// Sends (or re-sends) the stored request on HTTP. Internal to the engine; exposed for the
// re-authentication path and tests.
tarnErrorCode tarnHttpReqSend(tarnTcpRequest *req, uint64_t timeoutMs, char *errmsg);

// ---- WebSocket branches ----
// A request to a WebSocket hub travels over the hub's link and its channels; these are the
// points where the engine hands such a request over. Until the link carries requests,
// queueing fails with TARN_NOT_SUPPORTED.

// tarnTcpRequest.linkState of a WebSocket request with nothing in flight.
#define TARN_REQ_LINK_IDLE 0

// Queues an opened request on its hub's link; called with the request lock held.
tarnErrorCode tarnWsReqQueue(tarnTcpRequest *req, uint64_t timeoutMs, char *errmsg);
// Closes the request's channel use; called with the request lock held.
void tarnWsReqChannelClose(tarnTcpRequest *req);
// Takes the request out of its channel queue; called without the request lock.
void tarnWsReqDequeue(tarnTcpRequest *req);
// Releases what the link holds for the request (its send buffer).
void tarnWsReqRelease(tarnTcpRequest *req);
// Whether the link of a WebSocket hub still has requests with bytes to send or in flight.
int tarnWsHubHasPending(tarnHubRecord *hub);

// ---- log lines ----

// Copies a URL text for a log line or a message with its password replaced by "***": the
// part between the ":" after the user and the "@" that ends the credentials.
void tarnMaskUrlPassword(const char *url, char *out, int size);
