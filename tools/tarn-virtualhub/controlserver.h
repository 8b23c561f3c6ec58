// Serves the control channel on a loopback TCP port or a UNIX socket, one line per command.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vhub {

class Control;

class ControlServer {
  public:
    explicit ControlServer(Control &control) : control_(control) {}
    ~ControlServer();
    // tcpPort >= 0: listen on 127.0.0.1:tcpPort (0: any); otherwise on the UNIX socket path.
    bool start(int tcpPort, const std::string &unixPath, std::string &error);
    int port() const { return port_; }
    void stop();

  private:
    void acceptLoop();
    void serve(int fd, int id);

    Control &control_;
    int listenFd_ = -1;
    int port_ = 0;
    std::string unixPath_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::map<int, int> clients_;
    int nextId_ = 0;
};

} // namespace vhub
