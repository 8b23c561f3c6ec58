/*
 * Carries out the socket calls on Windows with Winsock, which must have been started through
 * tarnSocketLayerStart first. Handles travel as tarnSocket and are cast back to SOCKET for the
 * system. A failed socket call returns -1, and Winsock keeps the reason per thread, to be fetched
 * with tarnSocketLastError before another call replaces it. Readiness is found with select, whose
 * sets are built afresh from the caller's entries for each wait.
 */
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

uint32_t tarnSocketLoopbackAddress(void) {
    return htonl(INADDR_LOOPBACK);
}

// Sockets are never inherited by programs the process starts.
static tarnSocket notInherited(SOCKET s) {
    // Mapped here so that both opening and accepting report failure as TARN_NO_SOCKET.
    if (s == INVALID_SOCKET) return TARN_NO_SOCKET;
    // A new socket handle is inheritable by default, so the flag is taken off before the socket is
    // handed out.
    SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);
    return (tarnSocket)s;
}

tarnSocket tarnSocketOpenTcp(void) {
    return notInherited(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

tarnSocket tarnSocketOpenUdp(void) {
    return notInherited(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
}

void tarnSocketClose(tarnSocket s) {
    if (s != TARN_NO_SOCKET) closesocket((SOCKET)s);
}

int tarnSocketLastError(void) {
    return WSAGetLastError();
}

int tarnSocketWouldBlock(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

char *tarnSocketErrorText(int error, char *out, size_t size) {
    if (!size) return out;
    out[0] = 0;
    // Inserts are ignored because no arguments are supplied for placeholders such as %1 in a
    // system text.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             (DWORD)error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), out,
                             (DWORD)size, nullptr);
    // Some codes have no text under every system (wine among them).
    if (n == 0) snprintf(out, size, "error %d", error);
    // System texts usually end in a carriage return and line feed; these and trailing spaces are
    // cut off.
    size_t len = strlen(out);
    while (len && (out[len - 1] == '\r' || out[len - 1] == '\n' || out[len - 1] == ' '))
        out[--len] = 0;
    return out;
}

int tarnSocketSetNonBlocking(tarnSocket s) {
    u_long on = 1;
    return ioctlsocket((SOCKET)s, FIONBIO, &on) == SOCKET_ERROR ? -1 : 0;
}

int tarnSocketSetReuseAddress(tarnSocket s) {
    BOOL on = TRUE;
    return setsockopt((SOCKET)s, SOL_SOCKET, SO_REUSEADDR, (const char *)&on, sizeof on) ==
                   SOCKET_ERROR
               ? -1
               : 0;
}

int tarnSocketSetNoDelay(tarnSocket s) {
    char on = 1;
    return setsockopt((SOCKET)s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == SOCKET_ERROR ? -1 : 0;
}

int tarnSocketGetSendBuffer(tarnSocket s, int *bytes) {
    int len = sizeof *bytes;
    return getsockopt((SOCKET)s, SOL_SOCKET, SO_SNDBUF, (char *)bytes, &len) == SOCKET_ERROR ? -1
                                                                                             : 0;
}

int tarnSocketSetSendBuffer(tarnSocket s, int bytes) {
    return setsockopt((SOCKET)s, SOL_SOCKET, SO_SNDBUF, (const char *)&bytes, sizeof bytes) ==
                   SOCKET_ERROR
               ? -1
               : 0;
}

static struct sockaddr_in makeAddress(uint32_t address, uint16_t port) {
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

int tarnSocketBind(tarnSocket s, uint32_t address, uint16_t port) {
    struct sockaddr_in sa = makeAddress(address, port);
    return bind((SOCKET)s, (struct sockaddr *)&sa, sizeof sa) == SOCKET_ERROR ? -1 : 0;
}

int tarnSocketLocalAddress(tarnSocket s, uint32_t *address, uint16_t *port) {
    struct sockaddr_in sa;
    int len = sizeof sa;
    // Winsock fails this call on a socket that has been neither bound nor connected.
    if (getsockname((SOCKET)s, (struct sockaddr *)&sa, &len) == SOCKET_ERROR) return -1;
    *address = sa.sin_addr.s_addr;
    *port = ntohs(sa.sin_port);
    return 0;
}

int tarnSocketListen(tarnSocket s, int backlog) {
    return listen((SOCKET)s, backlog) == SOCKET_ERROR ? -1 : 0;
}

tarnSocket tarnSocketAccept(tarnSocket s) {
    return notInherited(accept((SOCKET)s, nullptr, nullptr));
}

int tarnSocketConnect(tarnSocket s, uint32_t address, uint16_t port) {
    struct sockaddr_in sa = makeAddress(address, port);
    if (connect((SOCKET)s, (struct sockaddr *)&sa, sizeof sa) == 0) return 0;
    // Winsock reports a connection begun on a non-blocking socket as WSAEWOULDBLOCK; its outcome
    // is read later through tarnSocketPendingError.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int tarnSocketPendingError(tarnSocket s) {
    int error = 0;
    int len = sizeof error;
    // A refused attempt is returned as WSAECONNREFUSED, for instance, while -1 means that the
    // option itself could not be read.
    if (getsockopt((SOCKET)s, SOL_SOCKET, SO_ERROR, (char *)&error, &len) == SOCKET_ERROR)
        return -1;
    return error;
}

int tarnSocketSend(tarnSocket s, const void *data, int len) {
    // On a non-blocking socket fewer than len bytes may be taken, and the caller must send the
    // rest.
    int n = send((SOCKET)s, (const char *)data, len, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int tarnSocketRecv(tarnSocket s, void *data, int len) {
    int n = recv((SOCKET)s, (char *)data, len, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int tarnSocketWait(tarnSocketWaitEntry *entries, int count, int timeoutMs) {
    // An fd_set holds 64 sockets unless FD_SETSIZE is raised, and FD_SET drops further ones
    // without notice. Entries past the cap are left untouched.
    if (count > TARN_SOCKET_WAIT_MAX) count = TARN_SOCKET_WAIT_MAX;
    // select, not WSAPoll: WSAPoll does not report a refused connection on older systems.
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    for (int i = 0; i < count; i++) {
        SOCKET s = (SOCKET)entries[i].socket;
        entries[i].ready = 0;
        if (entries[i].want & TARN_SOCKET_READ) FD_SET(s, &readSet);
        if (entries[i].want & TARN_SOCKET_WRITE) FD_SET(s, &writeSet);
        FD_SET(s, &errorSet); // a failed connect shows here
    }
    // select fails when all its sets are empty, so a wait on nothing becomes a plain sleep.
    if (count == 0) {
        Sleep((DWORD)timeoutMs);
        return 0;
    }
    struct timeval tv;
    // The time-out is split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    // Winsock ignores the first argument. On return the sets hold just the sockets that are ready,
    // which the tests below rely on.
    int rc = select(0, &readSet, &writeSet, &errorSet, &tv);
    if (rc == SOCKET_ERROR) return -1;
    int ready = 0;
    for (int i = 0; i < count; i++) {
        SOCKET s = (SOCKET)entries[i].socket;
        int flags = 0;
        if (FD_ISSET(s, &readSet)) flags |= TARN_SOCKET_READ;
        if (FD_ISSET(s, &writeSet)) flags |= TARN_SOCKET_WRITE;
        if (FD_ISSET(s, &errorSet)) flags |= TARN_SOCKET_ERROR;
        entries[i].ready = flags;
        // Counts entries, not flags: a socket that is both readable and writable adds one.
        if (flags) ready++;
    }
    return ready;
}

int tarnSocketResolve(const char *host, uint32_t *address, int *error) {
    struct addrinfo *answer = nullptr;
    int rc = getaddrinfo(host, nullptr, nullptr, &answer);
    if (rc != 0) {
        *error = WSAGetLastError();
        // The resolver's own code is used when Winsock has recorded no error, so that a failure
        // does not come out as 0.
        if (*error == 0) *error = rc;
        return -1;
    }
    int found = 0;
    for (struct addrinfo *a = answer; a && !found; a = a->ai_next) {
        // The answer may hold IPv6 entries too; *address is left alone unless an IPv4 one turns
        // up.
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        *address = ((struct sockaddr_in *)a->ai_addr)->sin_addr.s_addr;
        found = 1;
    }
    freeaddrinfo(answer);
    return found;
}
