// The WakeUpSocket: a loopback datagram pair through which any thread wakes a hub's thread
// out of its readiness wait.
#include "transport/tarntcp.h"

// Ends another thread's readiness wait by sending a byte to a socket included in that wait. Init
// comes first, because Start refuses a record unless both sockets are TARN_NO_SOCKET; Start binds
// the listener and connects the signal socket to it. After a Signal, tarnTcpMultiSelectReq finds
// the listener ready and calls Drain. Stop brings the record back to its initial state, ready for
// another Start.
static const char *const TAG = "tarntcp";

void tarnWakeUpSocketInit(WakeUpSocket *wake) {
    wake->listener = TARN_NO_SOCKET;
    wake->signal = TARN_NO_SOCKET;
}

static tarnErrorCode failStart(WakeUpSocket *wake, int site, char *errmsg) {
    // The error is read before the sockets are closed, since closing may replace it.
    int code = tarnSocketLastError();
    tarnWakeUpSocketStop(wake);
    return tarnTcpSocketError(site, code, errmsg);
}

tarnErrorCode tarnWakeUpSocketStart(WakeUpSocket *wake, char *errmsg) {
    if (wake->listener != TARN_NO_SOCKET || wake->signal != TARN_NO_SOCKET)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, "WakeUpSocket already Started", TAG,
                               __LINE__);
    wake->listener = tarnSocketOpenUdp();
    if (wake->listener == TARN_NO_SOCKET) return failStart(wake, __LINE__, errmsg);
    if (tarnSocketSetReuseAddress(wake->listener) < 0) return failStart(wake, __LINE__, errmsg);
    // Port 0 lets the system pick a free port, which is read back below so that the signal socket
    // can connect to it.
    if (tarnSocketBind(wake->listener, tarnSocketLoopbackAddress(), 0) < 0)
        return failStart(wake, __LINE__, errmsg);
    uint32_t address;
    uint16_t port;
    if (tarnSocketLocalAddress(wake->listener, &address, &port) < 0)
        return failStart(wake, __LINE__, errmsg);
    // The reader must never block on a wake-up it has already consumed.
    if (tarnSocketSetNonBlocking(wake->listener) < 0) return failStart(wake, __LINE__, errmsg);
    wake->signal = tarnSocketOpenUdp();
    if (wake->signal == TARN_NO_SOCKET) return failStart(wake, __LINE__, errmsg);
    // Connecting a datagram socket fixes its destination, so Signal can send without giving an
    // address.
    if (tarnSocketConnect(wake->signal, address, port) < 0)
        return failStart(wake, __LINE__, errmsg);
    return TARN_SUCCESS;
}

tarnErrorCode tarnWakeUpSocketSignal(WakeUpSocket *wake, uint8_t value, char *errmsg) {
    if (wake->signal == TARN_NO_SOCKET)
        return tarnFormatError(TARN_IO_ERROR, errmsg, "WakeUpSocket not started", TAG, __LINE__);
    if (tarnSocketSend(wake->signal, &value, 1) != 1)
        return tarnTcpSocketError(__LINE__, tarnSocketLastError(), errmsg);
    return TARN_SUCCESS;
}

tarnErrorCode tarnWakeUpSocketDrain(WakeUpSocket *wake, char *errmsg) {
    uint8_t byte;
    // Each call takes one byte and ignores its value. After three signals, three drains are needed
    // before the listener is quiet.
    if (tarnSocketRecv(wake->listener, &byte, 1) < 0) {
        int code = tarnSocketLastError();
        // Another wait already took the byte.
        if (tarnSocketWouldBlock(code)) return TARN_SUCCESS;
        return tarnTcpSocketError(__LINE__, code, errmsg);
    }
    return TARN_SUCCESS;
}

void tarnWakeUpSocketStop(WakeUpSocket *wake) {
    // After a Start that failed halfway, either socket may still be TARN_NO_SOCKET here.
    tarnSocketClose(wake->listener);
    tarnSocketClose(wake->signal);
    wake->listener = TARN_NO_SOCKET;
    wake->signal = TARN_NO_SOCKET;
}
