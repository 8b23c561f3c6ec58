// What the request engine's files share. Not for use outside transport/tarntcp_*.cpp, except
// by tests of the pure pieces (reply recognition, header rewriting).
#pragma once

#include "transport/tarntcp.h"

// The hub's thread reads a request's socket to build its wait set without taking the
// request's lock; every access goes through these.
static inline tarnSocket tarnReqSocket(tarnTcpRequest *req) {
    return __atomic_load_n(&req->socket, __ATOMIC_ACQUIRE);
}
static inline void tarnReqSetSocket(tarnTcpRequest *req, tarnSocket s) {
    __atomic_store_n(&req->socket, s, __ATOMIC_RELEASE);
}
// Flags are read without the lock by the pending check.
static inline int tarnReqFlags(tarnTcpRequest *req) {
    return __atomic_load_n(&req->flags, __ATOMIC_ACQUIRE);
}
static inline void tarnReqSetFlags(tarnTcpRequest *req, int flags) {
    __atomic_store_n(&req->flags, flags, __ATOMIC_RELEASE);
}

// The HTTP close, with the request lock held: runs the callback of an asynchronous request
// (and makes it idle), keeps the connection for the next request when keep is set or closes
// it, and sets finishedEvent.
void tarnHttpReqFinish(tarnTcpRequest *req, int keep);
// Ends the current request with a code: status, message (errmsg text, file tag added by the
// caller's tarnFormatError), then the HTTP close without keeping.
void tarnHttpReqFail(tarnTcpRequest *req, tarnErrorCode code, const char *message, int line);

// What the first bytes of a reply say.
#define TARN_REPLY_WAIT 0          // too short to tell yet
#define TARN_REPLY_KEEPALIVE_END 1 // "0K\r\n\r\n\r\n": a keep-alive request is done
#define TARN_REPLY_READABLE 2      // an "OK" line or any other reply: readable from byte 0
#define TARN_REPLY_UNAUTHORIZED 3  // "HTTP/1.1 401": a Digest challenge to answer
int tarnHttpClassifyReply(const uint8_t *reply, int len);

// Offset of the first CR LF CR LF in the data, or -1.
int tarnHttpHeaderEnd(const uint8_t *data, int len);

// Rewrites a stored request header in place: the request line, then only the header lines
// that begin with "Content-Type", then auth (a complete header line or null), "Host: " host,
// and the end: an empty line for a keep-alive request, "Connection: close" and an empty line
// otherwise. Returns the new length, or -1 when it does not fit in cap bytes (terminator
// included).
int tarnHttpRewriteHeader(char *header, int cap, const char *auth, const char *host, int keepAlive);
