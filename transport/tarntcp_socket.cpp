// Socket primitives: failure texts, connecting with a time-out, writing a whole buffer.
#include "transport/tarntcp.h"

#include "core/tarndebug.h"
#include "core/tarnmemory.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

// Opens TCP connections and writes whole buffers to them on non-blocking sockets, with a limit on
// each wait. tarnTcpConnect starts a connection, waits for its outcome and hands the socket over
// through out; tarnTcpWriteAll then alternates between sending and waiting for room. Socket errors
// become TARN_IO_ERROR, with a text that names the source line and the system's code.
static const char *const TAG = "tarntcp";

// Default connection time-out when the caller gives none.
#define CONNECT_DEFAULT_MS 20000u
// How long a write waits for the peer to take more bytes.
#define WRITE_WAIT_MS 60000
// Uploads are large; a small send buffer would make them crawl.
#define SEND_BUFFER_MIN 0x40000

static void socketErrorText(int site, int code, char *out, size_t size) {
    // Site 70 and code 5 give "tarntcp:70:tcp(5):", and the system's text follows from offset 18.
    // A prefix that does not fit is left cut short but terminated.
    int n = snprintf(out, size, "%s:%d:tcp(%d):", TAG, site, code);
    if (n < 0 || (size_t)n >= size) return;
    tarnSocketErrorText(code, out + n, size - (size_t)n);
}

tarnErrorCode tarnTcpSocketError(int site, int code, char *errmsg) {
    if (errmsg) socketErrorText(site, code, errmsg, TARN_ERRMSG_SIZE);
    return TARN_IO_ERROR;
}

void tarnTcpSocketErrorLog(int site, int code) {
    char text[TARN_ERRMSG_SIZE];
    socketErrorText(site, code, text, sizeof text);
    tarnDebugLog(TAG, site, "%s\n", text);
}

static int waitMs(uint64_t ms) {
    // 3000000000 ms becomes 2147483647, where a plain cast could turn negative.
    return ms > (uint64_t)INT_MAX ? INT_MAX : (int)ms;
}

tarnErrorCode tarnTcpConnect(uint32_t address, uint16_t port, uint64_t timeoutMs, tarnSocket *out,
                             char *errmsg) {
    *out = TARN_NO_SOCKET;
    tarnSocket s = tarnSocketOpenTcp();
    if (s == TARN_NO_SOCKET) return tarnTcpSocketError(__LINE__, tarnSocketLastError(), errmsg);
    if (tarnSocketSetNonBlocking(s) < 0) {
        // The code is read before the close, which may replace it.
        int code = tarnSocketLastError();
        tarnSocketClose(s);
        return tarnTcpSocketError(__LINE__, code, errmsg);
    }
    // A negative result is an immediate failure; a connection still being set up goes on to the
    // wait below.
    if (tarnSocketConnect(s, address, port) < 0) {
        tarnSocketClose(s);
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Unable to connect to server", TAG, __LINE__);
    }
    tarnSocketWaitEntry entry = {s, TARN_SOCKET_READ | TARN_SOCKET_WRITE, 0};
    int rc = tarnSocketWait(&entry, 1, waitMs(timeoutMs ? timeoutMs : CONNECT_DEFAULT_MS));
    if (rc < 0) {
        int code = tarnSocketLastError();
        tarnSocketClose(s);
        return tarnTcpSocketError(__LINE__, code, errmsg);
    }
    // A refused connection shows as writable too; only the pending error tells them apart.
    if (rc == 0 || (entry.ready & TARN_SOCKET_ERROR) || !(entry.ready & TARN_SOCKET_WRITE) ||
        tarnSocketPendingError(s) != 0) {
        tarnSocketClose(s);
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Unable to connect to server", TAG, __LINE__);
    }

    // The connection is usable from here on, so an option that cannot be set is logged and does
    // not fail the call.
    if (tarnSocketSetNoDelay(s) < 0)
        tarnDebugLog(TAG, __LINE__, "SetSockOpt TCP_NODELAY failed %d\n", tarnSocketLastError());
    // The buffer is raised but not lowered: 65536 becomes 262144, while 500000 stays.
    int sendBuffer = 0;
    if (tarnSocketGetSendBuffer(s, &sendBuffer) < 0) {
        tarnDebugLog(TAG, __LINE__, "getsockopt: unable to get tcp buffer size\n");
    } else if (sendBuffer < SEND_BUFFER_MIN) {
        if (tarnSocketSetSendBuffer(s, SEND_BUFFER_MIN) < 0)
            tarnDebugLog(TAG, __LINE__, "SetSockOpt SO_SNDBUF %d failed %d\n", SEND_BUFFER_MIN,
                         tarnSocketLastError());
    }
    *out = s;
    return TARN_SUCCESS;
}

// Returns len, or an error code after which part of the data may already be sent, so the
// connection cannot carry another request. If 600 of 1000 bytes go out, it waits and then offers
// the other 400.
int tarnTcpWriteAll(tarnSocket s, const void *bytes, int len, char *errmsg) {
    const uint8_t *p = (const uint8_t *)bytes;
    int done = 0;
    while (done < len) {
        int n = tarnSocketSend(s, p + done, len - done);
        if (n < 0) {
            int code = tarnSocketLastError();
            if (!tarnSocketWouldBlock(code)) return tarnTcpSocketError(__LINE__, code, errmsg);
            n = 0;
        }
        done += n;
        if (done >= len) break;
        // The peer has not taken everything yet: wait for room rather than spin.
        tarnSocketWaitEntry entry = {s, TARN_SOCKET_WRITE, 0};
        // The 60 seconds apply to each wait, so a slow peer that keeps taking bytes can make the
        // whole write last longer.
        int rc = tarnSocketWait(&entry, 1, WRITE_WAIT_MS);
        if (rc < 0) return tarnTcpSocketError(__LINE__, tarnSocketLastError(), errmsg);
        // An error flag goes round the loop again, where the next send reports the actual code.
        if (rc == 0 || !(entry.ready & (TARN_SOCKET_WRITE | TARN_SOCKET_ERROR)))
            return tarnFormatError(TARN_TIMEOUT, errmsg, "Timeout during TCP write", TAG, __LINE__);
    }
    return len;
}
