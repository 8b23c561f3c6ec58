// A scripted HTTP peer on loopback, inside the test process: a listener thread that accepts
// connections one after another and runs the test's script on each. It counts connections
// and keeps every request head it read, so that a test sees what went over the wire.
#pragma once

#include "platform/socket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarntest {

class PeerConnection {
  public:
    explicit PeerConnection(tarnSocket s) : socket_(s) {}
    // Reads until a whole request head ("\r\n\r\n") has arrived, or timeoutMs pass, or the
    // client closes. Returns the head (empty when none came) and keeps any bytes after it.
    std::string readHead(int timeoutMs = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0 || !readSome(left)) return "";
        }
        std::string head = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        return head;
    }
    // Reads n more bytes (a request body) after the head.
    std::string readBytes(size_t n, int timeoutMs = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (buffer_.size() < n && std::chrono::steady_clock::now() < deadline)
            if (!readSome(50) && closed_) break;
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, out.size());
        return out;
    }
    bool send(const std::string &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            int n = tarnSocketSend(socket_, bytes.data() + done, (int)(bytes.size() - done));
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return true;
    }
    // True when the client closed the connection within timeoutMs.
    bool waitClosed(int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!closed_ && std::chrono::steady_clock::now() < deadline) readSome(50);
        return closed_;
    }
    bool closed() const { return closed_; }

  private:
    bool readSome(int timeoutMs) {
        if (closed_) return false;
        tarnSocketWaitEntry entry = {socket_, TARN_SOCKET_READ, 0};
        if (tarnSocketWait(&entry, 1, timeoutMs) <= 0) return false;
        char chunk[4096];
        int n = tarnSocketRecv(socket_, chunk, sizeof chunk);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, (size_t)n);
        return true;
    }
    tarnSocket socket_;
    std::string buffer_;
    bool closed_ = false;
};

class ScriptedPeer {
  public:
    using Script = std::function<void(PeerConnection &, int connectionIndex)>;

    // Listens on a free loopback port; the script runs once per accepted connection, which is
    // closed when the script returns.
    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        listener_ = tarnSocketOpenTcp();
        tarnSocketSetReuseAddress(listener_);
        uint32_t address;
        if (tarnSocketBind(listener_, tarnSocketLoopbackAddress(), 0) == 0 &&
            tarnSocketListen(listener_, 16) == 0 &&
            tarnSocketLocalAddress(listener_, &address, &port_) == 0)
            thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPeer() { stop(); }
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    std::vector<std::string> heads() {
        std::lock_guard<std::mutex> guard(mutex_);
        return heads_;
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        tarnSocketClose(listener_);
        listener_ = TARN_NO_SOCKET;
    }

    // A script's record of a request head it read.
    void record(const std::string &head) {
        std::lock_guard<std::mutex> guard(mutex_);
        heads_.push_back(head);
    }

  private:
    void run() {
        while (!stopping_) {
            tarnSocketWaitEntry entry = {listener_, TARN_SOCKET_READ, 0};
            if (tarnSocketWait(&entry, 1, 50) <= 0) continue;
            tarnSocket s = tarnSocketAccept(listener_);
            if (s == TARN_NO_SOCKET) continue;
            int index = connections_++;
            PeerConnection connection(s);
            script_(connection, index);
            tarnSocketClose(s);
        }
    }
    Script script_;
    tarnSocket listener_ = TARN_NO_SOCKET;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> heads_;
};

} // namespace tarntest
