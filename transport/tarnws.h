// The WebSocket hub link: one long-lived RFC 6455 connection per WebSocket hub, driven by the
// hub's link thread, and the channel sub-protocol that it carries (notifications, HTTP
// requests on numbered channels, authentication and flow-control messages).
//
// Pieces, one file each:
//   tarnws_frame.cpp     frame headers, masking, building masked frames
//   tarnws_message.cpp   reassembly of fragmented messages
//   tarnws_upgrade.cpp   the upgrade request, its key and the check of the hub's reply
//   tarnws_meta.cpp      encoding and decoding of META messages
//   tarnws_auth.cpp      the announce / authentication exchange
//   tarnws_flow.cpp      acknowledgement-driven flow control of large uploads
//   tarnws_link.cpp      the link record, frame writes
//   tarnws_dispatch.cpp  tarnWsProcessMessage
//   tarnws_queue.cpp     queueing, closing and unlinking requests; ending them on failure
//   tarnws_pump.cpp      tarnWsSendPump
//   tarnws_receive.cpp   consuming rxFifo: upgrade reply, then frames
//   tarnws_thread.cpp    tarnWsOpen, tarnWsReceive and the link thread
//
// Results are core result codes; messages use the file tag "tarntcp".
//
// Locks. tarnWsQueueRequest runs with the request's lock held (tarnReqOpen) and takes the
// channel lock, and the channel lock before the hub's lock; so nothing takes a request's lock
// while it holds a channel lock. The link thread finds a request under the channel lock,
// marks it as the one it works on (tarnWsChannel.inUse), releases the channel lock and then
// takes the request's. A caller who gives up on a request unlinks it (tarnReqClose) before
// freeing it, and the unlink waits while the link thread works on that request.
//
// linkState and closePending are read without the request's lock while the queue is walked:
// they are read and written with the atomic accessors of transport/tarnws_request.h.
#pragma once

#include "core/tarnapi.h"
#include "core/tarnfifo.h"
#include "platform/lock.h"
#include "platform/socket.h"

#include <stdint.h>

typedef struct tarnHubRecord tarnHubRecord;
typedef struct tarnTcpRequest tarnTcpRequest;
typedef struct WakeUpSocket WakeUpSocket;

#define TARN_WS_TAG "tarntcp"

#define TARN_WS_CHANNELS 4
#define TARN_WS_RX_SIZE 2048
#define TARN_WS_MESSAGE_SIZE 2048
// Every frame carries one stream header byte and at most this many data bytes.
#define TARN_WS_DATA_MAX 124
#define TARN_WS_PAYLOAD_MAX 125
// Two header bytes, a masking key and the longest payload.
#define TARN_WS_FRAME_MAX (6 + TARN_WS_PAYLOAD_MAX)
#define TARN_WS_ASYNC_ID_FIRST 48
#define TARN_WS_ASYNC_ID_LAST 126
// A request is appended only while the queue holds this many or fewer.
#define TARN_WS_QUEUE_APPEND_MAX 17
#define TARN_WS_KEY_SIZE 33
#define TARN_WS_SERIAL_SIZE 20
#define TARN_WS_WINDOW_DEFAULT 262144
#define TARN_WS_RTT_DEFAULT 30
#define TARN_WS_RETRY_FIRST_MS 500
#define TARN_WS_RETRY_MAX_MS 8000
// The upgrade, the announce and the authentication must be done this long after the attempt.
#define TARN_WS_HANDSHAKE_MS 10000
// Silence after which a hub that sends keep-alives is taken for gone.
#define TARN_WS_WATCHDOG_MS 6144

// RFC 6455 opcodes.
#define TARN_WS_OP_CONTINUATION 0x0
#define TARN_WS_OP_TEXT 0x1
#define TARN_WS_OP_BINARY 0x2
#define TARN_WS_OP_CLOSE 0x8
#define TARN_WS_OP_PING 0x9
#define TARN_WS_OP_PONG 0xA
#define TARN_WS_FIN 0x80

// Link states.
enum { WS_CLOSED = 0, WS_UPGRADING, WS_UPGRADED, WS_AUTHENTICATING, WS_READY };

// Where a request stands on its channel (tarnTcpRequest.linkState); zero is idle.
enum { REQ_LINK_IDLE = 0, REQ_LINK_OPEN, REQ_LINK_CLOSING };

// Stream types: bits 7 to 3 of the stream header byte; bits 2 to 0 are the channel.
enum { TCP = 1, TCP_CLOSE = 2, META = 5, NOTIFICATION = 8, TCP_ASYNCCLOSE = 9 };

// The first data byte of a META message.
enum { META_ANNOUNCE = 4, META_AUTH = 5, META_ERROR = 6, META_ACK = 7 };

#define TARN_WS_HEADER_BYTE(type, channel) ((uint8_t)(((type) << 3) | ((channel)&7)))

typedef struct tarnWsChannel {
    uint32_t ackedBytes; // bytes of the current upload acknowledged by the hub
    uint64_t ackTime;    // last acknowledgement; 0: none yet
    uint32_t rateBaseBytes;
    uint64_t rateBaseTime;
    tarnLock *lock;        // guards the queue and inUse
    tarnTcpRequest *queue; // oldest first, linked through tarnTcpRequest.next
    tarnTcpRequest *inUse; // the request the link thread is working on, or null
} tarnWsChannel;

// How the link writes its bytes. The link socket unless a test puts its own writer here.
typedef int (*tarnWsWriteFn)(void *context, const uint8_t *bytes, int length, char *errmsg);

// The WebSocket part of a hub record (hub->ws).
typedef struct tarnHubWs tarnWsLink;
struct tarnHubWs {
    int state; // WS_*; read from other threads with tarnWsLinkState
    char hubSerial[TARN_WS_SERIAL_SIZE];
    char key[TARN_WS_KEY_SIZE];
    int keyLen;
    uint8_t remoteVersion;
    uint32_t remoteNonce;
    uint32_t localNonce;
    tarnStrRef userRef, passRef;
    uint32_t nextAsyncId; // 48 to 126; under the hub's lock
    tarnSocket socket;
    tarnFifo rxFifo;
    uint64_t nextSendTime; // the pump waits until then (0: no wait)
    uint64_t authTime;
    uint64_t lastRecvTime;
    uint32_t rttMs;
    uint32_t windowSize;
    uint32_t uploadRate; // bytes per second
    tarnWsChannel channels[TARN_WS_CHANNELS];

    // Reconnection, kept by the link thread.
    int attemptCount;
    uint64_t lastAttemptTime;
    uint32_t retryDelayMs;

    tarnWsWriteFn write;
    void *writeContext;
};

static inline int tarnWsLinkState(const tarnWsLink *link) {
    return __atomic_load_n(&link->state, __ATOMIC_ACQUIRE);
}
static inline void tarnWsSetLinkState(tarnWsLink *link, int state) {
    __atomic_store_n(&link->state, state, __ATOMIC_RELEASE);
}

// ---- frames (pure) ----

typedef struct tarnWsFrameHeader {
    uint8_t first; // FIN, RSV bits, opcode
    int masked;
    uint8_t mask[4];
    int headerLength;  // 2, or 6 with a masking key
    int payloadLength; // 0 to 125
} tarnWsFrameHeader;

// Looks at the first available bytes of a frame. 1 when the header and the whole payload are
// there, 0 when more bytes are needed, TARN_IO_ERROR ("Unsupported long WebSocket frame") when
// the payload length is above 125: the extended length forms are not used on the link.
int tarnWsParseFrameHeader(const uint8_t *bytes, int available, tarnWsFrameHeader *out,
                           char *errmsg);
// XORs length bytes with the key as RFC 6455 masks; the same call unmasks.
void tarnWsMask(uint8_t *bytes, int length, const uint8_t key[4]);
// The four key bytes taken from one random number, in the order the hubs expect.
void tarnWsMaskKey(uint32_t r, uint8_t key[4]);
// A client frame: first byte, 0x80 plus the length, a fresh masking key from the secure random
// source and the masked payload (at most 125 bytes). Returns the frame's length, or a negative
// code (TARN_INVALID_ARGUMENT for a payload that does not fit, TARN_IO_ERROR when no random
// key could be had).
int tarnWsBuildFrame(uint8_t first, const uint8_t *payload, int length,
                     uint8_t out[TARN_WS_FRAME_MAX], char *errmsg);

// ---- reassembly (pure) ----

// The thread's message buffer: the payloads of the frames of one message.
typedef struct tarnWsMessage {
    uint8_t data[TARN_WS_MESSAGE_SIZE];
    int length;
    int inProgress; // a fragmented message has started
    int dropping;   // its first fragment was a META message: the rest is skipped
} tarnWsMessage;

void tarnWsMessageReset(tarnWsMessage *msg);
// Takes one data frame (opcode binary or continuation, payload unmasked). 1 when msg->data
// now holds a complete message, 0 when the message goes on or the frame was dropped,
// TARN_IO_ERROR when the message outgrows the buffer.
int tarnWsAssemble(tarnWsMessage *msg, const tarnWsFrameHeader *frame, const uint8_t *payload,
                   char *errmsg);

// ---- the upgrade (pure) ----

// The Sec-WebSocket-Key for a request line: base64 of MD5 over two random bytes and the line.
// Writes 24 characters and a terminator into key and returns 24, or TARN_IO_ERROR when no
// random bytes could be had.
int tarnWsMakeKey(const char *requestLine, int length, char key[TARN_WS_KEY_SIZE]);
// Whether an accept value is the RFC 6455 answer to key.
bool tarnWsCheckAccept(const char *value, int length, const char *key, int keyLength);
// base64 of length bytes, terminated; out takes 4 * ((length + 2) / 3) + 1 bytes. Returns the
// text's length.
int tarnWsBase64(const uint8_t *bytes, int length, char *out);
// Checks the upgrade reply's header (its bytes up to and including the blank line). 0, or a
// negative code with the message; *permanent is set when the hub must not be retried.
tarnErrorCode tarnWsCheckUpgradeReply(const char *header, int length, const char *key,
                                      int keyLength, int *permanent, char *errmsg);

// ---- META messages (pure); data starts after the stream header byte ----

typedef struct tarnWsAnnounce {
    uint8_t version;
    uint16_t windowSize; // 0: keep the current one
    uint32_t nonce;
    char serial[TARN_WS_SERIAL_SIZE];
} tarnWsAnnounce;

typedef struct tarnWsAuthResult {
    uint8_t version;
    uint16_t flags; // TARN_WS_AUTH_*
    uint8_t proof[20];
} tarnWsAuthResult;

#define TARN_WS_AUTH_HAS_PROOF 1
#define TARN_WS_AUTH_WRITE_ACCESS 2
#define TARN_WS_AUTH_CREDENTIALS 1
#define TARN_WS_META_AUTH_SIZE 28

// Each returns 1 when data holds a valid message of its kind, else 0.
int tarnWsParseAnnounce(const uint8_t *data, int length, tarnWsAnnounce *out);
int tarnWsParseAuthResult(const uint8_t *data, int length, tarnWsAuthResult *out);
int tarnWsParseError(const uint8_t *data, int length, uint16_t *code);
int tarnWsParseAck(const uint8_t *data, int length, int *channel, uint32_t *count);
// Our META_AUTH: 28 bytes.
void tarnWsBuildAuth(uint8_t out[TARN_WS_META_AUTH_SIZE], uint8_t version, uint16_t flags,
                     uint32_t nonce, const uint8_t proof[20]);

// ---- flow control (pure) ----

// Uploads above this size to a hub of version 2 or more are paced by acknowledgements.
#define TARN_WS_FLOW_BURST 2108
#define TARN_WS_FLOW_UNACKED_MAX 262144

// Whether a request of sendTotal bytes on channel is paced.
int tarnWsFlowApplies(const tarnWsLink *link, int channel, int sendTotal);
// How far this pass may send (a byte count to reach, sendDone when nothing may go). At the
// start of an upload (sendDone 0) it resets the channel's acknowledgements and estimates the
// hub's rate.
int tarnWsFlowLimit(tarnWsLink *link, tarnWsChannel *channel, int sendDone, int sendTotal,
                    uint64_t now);
// A META_ACK of count bytes on the channel's current upload.
void tarnWsFlowAck(tarnWsLink *link, tarnWsChannel *channel, uint32_t count, uint64_t now);
// When the pump may send again after a pass that flow control stopped.
uint64_t tarnWsFlowNextSendTime(const tarnWsLink *link, int bytesSent, uint64_t now);

// ---- the link record ----

// Sets up hub->ws: receive buffer, channel locks, nextAsyncId 48, lastRecvTime now. 0, or
// TARN_EXHAUSTED when memory is short.
tarnErrorCode tarnWsLinkCreate(tarnHubRecord *hub, char *errmsg);
// Closes the socket and releases hub->ws; asynchronous requests still queued (which belong to
// the link) get their callback with an error and are freed.
void tarnWsLinkFree(tarnHubRecord *hub);

// The next asynchronous identifier, 48 to 126 and round again; the caller holds the hub lock.
int tarnWsNextAsyncId(tarnWsLink *link);

// A frame of stream type and channel with up to 124 data bytes. The result of the write.
int tarnWsSendFrame(tarnHubRecord *hub, int type, int channel, const uint8_t *data, int length,
                    char *errmsg);
// A control frame (close, pong) with its payload.
int tarnWsSendControl(tarnHubRecord *hub, uint8_t first, const uint8_t *payload, int length,
                      char *errmsg);

// ---- the sub-protocol ----

// One complete message from the hub. 0, or a negative code that ends the connection.
tarnErrorCode tarnWsProcessMessage(tarnHubRecord *hub, const uint8_t *message, int length,
                                   char *errmsg);
// The announce and the authentication result (data after the stream header byte).
tarnErrorCode tarnWsHandleAnnounce(tarnHubRecord *hub, const uint8_t *data, int length,
                                   char *errmsg);
tarnErrorCode tarnWsHandleAuthResult(tarnHubRecord *hub, const uint8_t *data, int length,
                                     char *errmsg);

// Called by tarnReqOpen with the request's lock held: header and body are stored. 0, or
// TARN_IO_ERROR.
tarnErrorCode tarnWsQueueRequest(tarnTcpRequest *req, uint64_t timeoutMs, char *errmsg);
// The channel close of tarnReqClose (request lock held): runs the callback, and waits up to
// 5 s for the hub's close when request bytes went out and the request is still open.
void tarnWsCloseRequest(tarnTcpRequest *req);
// Takes the request out of its channel queue (after tarnReqClose released its lock).
void tarnWsUnlinkRequest(tarnTcpRequest *req);
// Whether a request on the link has bytes not yet sent or is not idle.
int tarnWsHasPending(tarnHubRecord *hub);
// Ends every request that is not idle with the failure that ended the link: status and
// message, where a status of 0 (the watchdog) becomes TARN_TIMEOUT and TARN_NO_MORE_DATA (the
// hub closed) TARN_IO_ERROR, since the reply was cut. Asynchronous requests get their callback
// and are released.
void tarnWsEndRequests(tarnHubRecord *hub, tarnErrorCode status, const char *errmsg);

tarnErrorCode tarnWsSendPump(tarnHubRecord *hub, char *errmsg);

// ---- the link thread ----

tarnErrorCode tarnWsOpen(tarnHubRecord *hub, char *errmsg);
// Waits up to waitMs for link bytes or a wake-up. Bytes received (above 0), 0, or a negative
// code.
int tarnWsReceive(tarnWsLink *link, int waitMs, WakeUpSocket *wake, char *errmsg);
// Consumes rxFifo while it holds complete items: the upgrade reply, then frames. 0, or a
// negative code (a link failure); *permanent is set when the hub must not be retried.
tarnErrorCode tarnWsProcessReceived(tarnHubRecord *hub, tarnWsMessage *msg, int *permanent,
                                    char *errmsg);
// The body of a WebSocket hub's helper thread; arg is the tarnHubRecord.
void tarnWsThread(void *arg);
// Whether the calling thread is the hub's link thread (which must never wait for its own
// queue to drain).
int tarnWsIsLinkThread(const tarnHubRecord *hub);
// The delay before the attempt that follows n consecutive failures: 500 ms doubled, at most
// 8000 ms.
uint32_t tarnWsRetryDelay(int failures);
