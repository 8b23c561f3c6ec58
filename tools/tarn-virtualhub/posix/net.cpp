/*
 * Wraps the POSIX socket calls for the hub's servers, with errors returned as values. Reads and
 * writes never block by themselves: they use MSG_DONTWAIT, and waiting is done in poll() with a
 * timeout, which lets callers check their stop conditions between waits.
 */
#include "posix/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clock.h"

namespace vhub {

int listenTcp(const std::string &address, int port, std::string &error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int one = 1;
    // Allows binding again while old connections on the port are still in TIME_WAIT, as when a
    // server reopens the port it has just closed.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        close(fd);
        error = "invalid IPv4 address " + address;
        return -1;
    }
    if (bind(fd, (sockaddr *)&addr, sizeof addr) < 0 || listen(fd, 64) < 0) {
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int listenUnix(const std::string &path, std::string &error) {
    sockaddr_un addr{};
    // Equal length is refused too, because the copy below includes the terminating null: a
    // 108-byte sun_path takes at most 107 characters.
    if (path.size() >= sizeof addr.sun_path) {
        error = "socket path too long";
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind() fails if the path exists, even when it is only a leftover of an earlier run.
    unlink(path.c_str());
    // Only the hub's own user may drive it through the socket.
    mode_t old = umask(077);
    int bound = bind(fd, (sockaddr *)&addr, sizeof addr);
    // The umask belongs to the whole process, so it is put back as soon as the socket file exists.
    umask(old);
    if (bound < 0 || listen(fd, 16) < 0) {
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, (sockaddr *)&addr, &len) < 0) return -1;
    return ntohs(addr.sin_port);
}

int waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    // An interrupted wait counts as not readable, so callers simply go round their loop again.
    if (r < 0) return errno == EINTR ? 0 : -1;
    // A hangup or socket error also makes poll() return above 0 and is reported as readable; the
    // following read then reveals it.
    return r > 0 ? 1 : 0;
}

// The timeout restarts with each wait, so a slow peer that keeps taking data can make the whole
// call last longer. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
bool sendAll(int fd, const std::string &data, int timeoutMs) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, timeoutMs);
        if (r <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
    }
    return true;
}

// Appends to into without clearing it, and takes at most 8192 bytes per call even if max is
// larger.
long receiveSome(int fd, std::string &into, size_t max) {
    char buf[8192];
    ssize_t n = recv(fd, buf, max < sizeof buf ? max : sizeof buf, MSG_DONTWAIT);
    if (n > 0) into.append(buf, (size_t)n);
    if (n < 0) return -1;
    return (long)n;
}

// Closing TCP with unread input can send a reset, which may cost the peer the end of the reply.
// The drain stops after about a second, after 100 ms of silence, or when the peer closes.
void closeGracefully(int fd) {
    shutdown(fd, SHUT_WR);
    std::string sink;
    int64_t until = nowMs() + 1000;
    while (nowMs() < until && waitReadable(fd, 100) == 1) {
        sink.clear();
        if (receiveSome(fd, sink, 8192) <= 0) break;
    }
    close(fd);
}

void closeSocket(int fd) {
    close(fd);
}

// Unlike close(), this keeps the descriptor number reserved while another thread still uses it,
// and makes that thread's poll or read return.
void shutdownSocket(int fd) {
    shutdown(fd, SHUT_RDWR);
}

} // namespace vhub
