// IPv4 sockets as the transport needs them. BSD sockets and Winsock differ only in small
// ways (the socket type, close, the non-blocking switch, error numbers and their texts, the
// readiness wait); those differences live behind these calls so that transport/ reads the
// same on both systems.
//
// Addresses are IPv4 in network byte order, ports in host byte order.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Wide enough for a Winsock SOCKET; TARN_NO_SOCKET is INVALID_SOCKET there and -1 here.
typedef intptr_t tarnSocket;
#define TARN_NO_SOCKET ((tarnSocket)-1)

// 127.0.0.1 in network byte order.
uint32_t tarnSocketLoopbackAddress(void);

tarnSocket tarnSocketOpenTcp(void);
tarnSocket tarnSocketOpenUdp(void);
void tarnSocketClose(tarnSocket s);

// The error number of the last failed socket call on this thread.
int tarnSocketLastError(void);
// The failure only says the operation cannot complete yet on a non-blocking socket.
int tarnSocketWouldBlock(int error);
// The system's text for an error number (errno, Winsock or resolver codes), without trailing
// line ends. Returns out.
char *tarnSocketErrorText(int error, char *out, size_t size);

// Each returns 0, or -1 with the error in tarnSocketLastError.
int tarnSocketSetNonBlocking(tarnSocket s);
int tarnSocketSetReuseAddress(tarnSocket s);
int tarnSocketSetNoDelay(tarnSocket s);
int tarnSocketGetSendBuffer(tarnSocket s, int *bytes);
int tarnSocketSetSendBuffer(tarnSocket s, int bytes);
int tarnSocketBind(tarnSocket s, uint32_t address, uint16_t port);
int tarnSocketLocalAddress(tarnSocket s, uint32_t *address, uint16_t *port);
// Listening side, for loopback peers in tests and tools. tarnSocketAccept returns the new
// connection or TARN_NO_SOCKET.
int tarnSocketListen(tarnSocket s, int backlog);
tarnSocket tarnSocketAccept(tarnSocket s);
// On a non-blocking socket a connection in progress counts as success: wait for writability.
int tarnSocketConnect(tarnSocket s, uint32_t address, uint16_t port);
// The error a connection attempt ended with (0 for none), or -1 when it cannot be read.
int tarnSocketPendingError(tarnSocket s);

// Bytes moved (0 from recv: the peer closed), or -1 with the error in tarnSocketLastError.
// A send to a peer that has closed reports an error, never a signal.
int tarnSocketSend(tarnSocket s, const void *data, int len);
int tarnSocketRecv(tarnSocket s, void *data, int len);

// Readiness wait over several sockets. Set the want flags; the wait fills the others.
#define TARN_SOCKET_READ 1
#define TARN_SOCKET_WRITE 2
#define TARN_SOCKET_ERROR 4
typedef struct tarnSocketWaitEntry {
    tarnSocket socket;
    int want;  // TARN_SOCKET_READ and/or TARN_SOCKET_WRITE
    int ready; // set by the wait: TARN_SOCKET_* flags
} tarnSocketWaitEntry;
// The most sockets one wait takes (the size of Winsock's select set).
#define TARN_SOCKET_WAIT_MAX 64
// Waits up to timeoutMs (0: only tests) for any wanted readiness or an error. Returns the
// number of entries with something ready (0 on time-out), or -1 with the error in
// tarnSocketLastError.
int tarnSocketWait(tarnSocketWaitEntry *entries, int count, int timeoutMs);

// The first IPv4 address of a host name with the system resolver. 1 when found, 0 when the
// answer holds no IPv4 address, -1 when resolution failed (*error: a number that
// tarnSocketErrorText explains).
int tarnSocketResolve(const char *host, uint32_t *address, int *error);
