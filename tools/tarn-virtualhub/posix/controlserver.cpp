/*
 * Serves a line-based control channel on loopback TCP or on a UNIX socket. An accept thread hands
 * each client to a detached thread, which passes complete lines to control_.execute and sends back
 * what it returns. clients_, guarded by mutex_, lists the open descriptors so that stop() can wake
 * those threads and wait for them to leave.
 */
#include "controlserver.h"

#include "control.h"
#include "posix/net.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vhub {

namespace {
const size_t kMaxLine = 64 * 1024;
}

ControlServer::~ControlServer() {
    stop();
}

// A tcpPort of 0 or more selects TCP, a negative one the UNIX socket. For port 0 the system picks
// a port, so port_ is read back from the socket.
bool ControlServer::start(int tcpPort, const std::string &unixPath, std::string &error) {
    if (tcpPort >= 0) {
        listenFd_ = listenTcp("127.0.0.1", tcpPort, error);
        if (listenFd_ >= 0) port_ = boundPort(listenFd_);
    } else {
        listenFd_ = listenUnix(unixPath, error);
        unixPath_ = unixPath;
    }
    if (listenFd_ < 0) return false;
    thread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void ControlServer::stop() {
    if (stopping_.exchange(true)) return;
    // The accept thread goes first so that no client can be added after the shutdown loop below.
    if (thread_.joinable()) thread_.join();
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto &c : clients_) shutdownSocket(c.second);
    // Waiting releases mutex_, which the client threads need to erase themselves.
    idle_.wait_for(lock, std::chrono::seconds(5), [this] { return clients_.empty(); });
    if (!unixPath_.empty()) unlink(unixPath_.c_str());
}

void ControlServer::acceptLoop() {
    while (!stopping_) {
        if (waitReadable(listenFd_, 100) != 1) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        int id = ++nextId_;
        clients_[id] = fd;
        std::thread([this, fd, id] {
            serve(fd, id);
            closeSocket(fd);
            std::lock_guard<std::mutex> done(mutex_);
            clients_.erase(id);
            idle_.notify_all();
        }).detach();
    }
    closeSocket(listenFd_);
}

void ControlServer::serve(int fd, int) {
    std::string buffer;
    while (!stopping_) {
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (!sendAll(fd, control_.execute(line), 10000)) return;
        }
        // Complete lines are already gone from buffer here, so the limit applies to one unfinished
        // line.
        if (buffer.size() > kMaxLine) {
            sendAll(fd, "ERR line too long\n", 1000);
            return;
        }
        int ready = waitReadable(fd, 200);
        if (ready < 0) return;
        // Only 0, a closed peer, ends the loop; -1 may just mean that nothing was there to read.
        if (ready == 1 && receiveSome(fd, buffer, 65536) == 0) return;
    }
}

} // namespace vhub
