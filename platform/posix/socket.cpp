/*
 * Carries out the socket calls on Linux with BSD sockets. A failed socket call returns -1 and
 * leaves the reason in errno, which must be read before another call replaces it. A non-blocking
 * connection is opened, started with tarnSocketConnect, waited on for writability with
 * tarnSocketWait and then checked with tarnSocketPendingError. Nothing is remembered here between
 * calls.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

uint32_t tarnSocketLoopbackAddress(void) {
    return htonl(INADDR_LOOPBACK);
}

// Sockets are never inherited by programs the process starts.
tarnSocket tarnSocketOpenTcp(void) {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

tarnSocket tarnSocketOpenUdp(void) {
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

void tarnSocketClose(tarnSocket s) {
    if (s != TARN_NO_SOCKET) close((int)s);
}

int tarnSocketLastError(void) {
    return errno;
}

// EINTR counts as well, since a call cut short by a signal can simply be tried again.
int tarnSocketWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

char *tarnSocketErrorText(int error, char *out, size_t size) {
    if (!size) return out;
    // Resolver failures are the negative EAI_ codes; errno values are positive.
    const char *text = nullptr;
    if (error < 0 && error != EAI_SYSTEM) text = gai_strerror(error);
    char buffer[256];
    if (!text) {
        // The GNU strerror_r returns its text, which may or may not be the buffer.
        text = strerror_r(error == EAI_SYSTEM ? errno : error, buffer, sizeof buffer);
    }
    snprintf(out, size, "%s", text ? text : "");
    size_t n = strlen(out);
    while (n && (out[n - 1] == '\r' || out[n - 1] == '\n')) out[--n] = 0;
    return out;
}

int tarnSocketSetNonBlocking(tarnSocket s) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
    int flags = fcntl((int)s, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl((int)s, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

static int setIntOption(tarnSocket s, int level, int name, int value) {
    return setsockopt((int)s, level, name, &value, sizeof value) < 0 ? -1 : 0;
}

int tarnSocketSetReuseAddress(tarnSocket s) {
    return setIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
}

int tarnSocketSetNoDelay(tarnSocket s) {
    // Linux wants an int here; Winsock takes the option as one byte.
    return setIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
}

int tarnSocketGetSendBuffer(tarnSocket s, int *bytes) {
    socklen_t len = sizeof *bytes;
    return getsockopt((int)s, SOL_SOCKET, SO_SNDBUF, bytes, &len) < 0 ? -1 : 0;
}

int tarnSocketSetSendBuffer(tarnSocket s, int bytes) {
    // Linux doubles the size given here for its own bookkeeping, so tarnSocketGetSendBuffer can
    // report more than was asked.
    return setIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes);
}

static struct sockaddr_in makeAddress(uint32_t address, uint16_t port) {
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    // address is already in network byte order and is stored as it is; only port needs converting.
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

int tarnSocketBind(tarnSocket s, uint32_t address, uint16_t port) {
    struct sockaddr_in sa = makeAddress(address, port);
    return bind((int)s, (struct sockaddr *)&sa, sizeof sa) < 0 ? -1 : 0;
}

int tarnSocketLocalAddress(tarnSocket s, uint32_t *address, uint16_t *port) {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    // After a bind to port 0 this tells which port the system chose.
    if (getsockname((int)s, (struct sockaddr *)&sa, &len) < 0) return -1;
    *address = sa.sin_addr.s_addr;
    *port = ntohs(sa.sin_port);
    return 0;
}

int tarnSocketListen(tarnSocket s, int backlog) {
    return listen((int)s, backlog) < 0 ? -1 : 0;
}

tarnSocket tarnSocketAccept(tarnSocket s) {
    // The new connection does not take over close-on-exec from the listening socket, so it is
    // asked for again.
    int c = accept4((int)s, nullptr, nullptr, SOCK_CLOEXEC);
    return c < 0 ? TARN_NO_SOCKET : c;
}

int tarnSocketConnect(tarnSocket s, uint32_t address, uint16_t port) {
    struct sockaddr_in sa = makeAddress(address, port);
    if (connect((int)s, (struct sockaddr *)&sa, sizeof sa) == 0) return 0;
    // An interrupted connect goes on in the background, just like one in progress, so both end
    // with a wait for writability.
    return errno == EINPROGRESS || errno == EINTR ? 0 : -1;
}

int tarnSocketPendingError(tarnSocket s) {
    int error = 0;
    socklen_t len = sizeof error;
    // Reading SO_ERROR also clears it, so the caller must keep the result: asking again gives 0.
    if (getsockopt((int)s, SOL_SOCKET, SO_ERROR, &error, &len) < 0) return -1;
    return error;
}

int tarnSocketSend(tarnSocket s, const void *data, int len) {
    // May take fewer than len bytes; the caller must send the rest.
    ssize_t n = send((int)s, data, (size_t)len, MSG_NOSIGNAL);
    return n < 0 ? -1 : (int)n;
}

int tarnSocketRecv(tarnSocket s, void *data, int len) {
    ssize_t n = recv((int)s, data, (size_t)len, 0);
    return n < 0 ? -1 : (int)n;
}

int tarnSocketWait(tarnSocketWaitEntry *entries, int count, int timeoutMs) {
    // Entries past the first 64 are not waited on, and their ready field keeps its old value.
    if (count > TARN_SOCKET_WAIT_MAX) count = TARN_SOCKET_WAIT_MAX;
    struct pollfd fds[TARN_SOCKET_WAIT_MAX];
    for (int i = 0; i < count; i++) {
        fds[i].fd = (int)entries[i].socket;
        fds[i].events = (short)(((entries[i].want & TARN_SOCKET_READ) ? POLLIN : 0) |
                                ((entries[i].want & TARN_SOCKET_WRITE) ? POLLOUT : 0));
        fds[i].revents = 0;
        entries[i].ready = 0;
    }
    int rc = poll(fds, (nfds_t)count, timeoutMs);
    // A signal looks like an early time-out; the ready fields were already cleared above.
    if (rc < 0) return errno == EINTR ? 0 : -1;
    int ready = 0;
    for (int i = 0; i < count; i++) {
        short ev = fds[i].revents;
        int flags = 0;
        // A closed or reset peer shows as readable too, so that a reader meets the end.
        if (ev & (POLLIN | POLLHUP)) flags |= TARN_SOCKET_READ;
        if (ev & POLLOUT) flags |= TARN_SOCKET_WRITE;
        // poll reports these without being asked, so an entry can be ready with an error even when
        // want is 0.
        if (ev & (POLLERR | POLLNVAL)) flags |= TARN_SOCKET_ERROR;
        entries[i].ready = flags;
        if (flags) ready++;
    }
    return ready;
}

int tarnSocketResolve(const char *host, uint32_t *address, int *error) {
    struct addrinfo *answer = nullptr;
    // Without hints the answer can mix IPv6 with IPv4 and repeat an address for each socket type,
    // hence the filter below.
    int rc = getaddrinfo(host, nullptr, nullptr, &answer);
    if (rc != 0) {
        *error = rc == EAI_SYSTEM ? errno : rc;
        return -1;
    }
    int found = 0;
    for (struct addrinfo *a = answer; a && !found; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        *address = ((struct sockaddr_in *)a->ai_addr)->sin_addr.s_addr;
        found = 1;
    }
    freeaddrinfo(answer);
    return found;
}
