// The process side of a systemd service. The process knows the manager started it when
// NOTIFY_SOCKET is set; it reports its states there as sd_notify datagrams and takes SIGTERM
// as the stop request. Like the Windows dispatcher, the main thread waits for control
// requests while the service body runs on a thread of its own.
#include "app/service_manager.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <stddef.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace sonvane {

namespace {

// Fills addr from NOTIFY_SOCKET: a path, or an abstract name after '@'. Returns 0 or errno.
int notifyAddress(const char *value, sockaddr_un &addr, socklen_t &length) {
    if (!value || !*value) return ENOTCONN;
    if (value[0] != '/' && value[0] != '@') return EAFNOSUPPORT;
    size_t size = std::strlen(value);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (size > sizeof addr.sun_path - (value[0] == '/' ? 1 : 0)) return ENAMETOOLONG;
    std::memcpy(addr.sun_path, value, size);
    if (value[0] == '@') addr.sun_path[0] = '\0';
    length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (value[0] == '/' ? 1 : 0));
    return 0;
}

std::string notifyMessage(const ServiceStatus &status) {
    switch (status.currentState) {
    case kServiceStartPending:
        return "STATUS=Start pending" +
               (status.waitHint
                    ? "\nEXTEND_TIMEOUT_USEC=" + std::to_string(status.waitHint * 1000ull)
                    : std::string());
    case kServiceRunning:
        return "READY=1\nSTATUS=Running";
    case kServiceStopPending:
        return "STOPPING=1\nSTATUS=Stop pending";
    default:
        return "STATUS=Stopped, exit code " + std::to_string(status.exitCode);
    }
}

class SystemdDispatcher : public ServiceDispatcher {
  public:
    ~SystemdDispatcher() override {
        if (notifyFd_ >= 0) close(notifyFd_);
        if (wakeFd_ >= 0) close(wakeFd_);
    }

    bool run(const std::string &, std::function<void()> serviceMain, uint32_t &error) override {
        int failed = notifyAddress(std::getenv("NOTIFY_SOCKET"), address_, addressLength_);
        if (!failed) {
            notifyFd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            wakeFd_ = eventfd(0, EFD_CLOEXEC);
            if (notifyFd_ < 0 || wakeFd_ < 0) failed = errno;
        }
        // Blocked before any other thread exists, so that every thread inherits it and the
        // signal reaches only the signalfd below.
        sigset_t terminate, previous;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        int signalFd = -1;
        if (!failed) {
            pthread_sigmask(SIG_BLOCK, &terminate, &previous);
            signalFd = signalfd(-1, &terminate, SFD_CLOEXEC);
            if (signalFd < 0) {
                failed = errno;
                pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            }
        }
        if (failed) {
            error = static_cast<uint32_t>(failed);
            return false;
        }

        std::thread service([this, &serviceMain] {
            serviceMain();
            finished_ = true;
            wake();
        });
        waitForControls(signalFd);
        service.join();
        close(signalFd);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return true;
    }

    bool registerControlHandler(const std::string &, std::function<void(uint32_t)> handler,
                                uint32_t &) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            handler_ = std::move(handler);
        }
        wake();
        return true;
    }

    bool setStatus(const ServiceStatus &status) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            acceptsStop_ = (status.controlsAccepted & kServiceAcceptStop) &&
                           status.currentState != kServiceStopped;
            if (status.currentState == kServiceStopped) exitCode_ = status.exitCode;
        }
        wake();
        std::string message = notifyMessage(status);
        return sendto(notifyFd_, message.data(), message.size(), MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr *>(&address_), addressLength_) >= 0;
    }

    void reportEvent(const std::string &text) override {
        openlog(kServiceName, LOG_PID, LOG_DAEMON);
        syslog(LOG_ERR, "%s", text.c_str());
        closelog();
    }

    int exitStatus() const override { return static_cast<int>(exitCode_); }

  private:
    void wake() {
        uint64_t one = 1;
        if (write(wakeFd_, &one, sizeof one) < 0) {
            // The counter cannot overflow here; a failed wake only delays a recheck.
        }
    }

    // A stop request that arrives while the service does not accept one (still starting) is
    // kept until it does, as the manager would not have sent it earlier.
    void waitForControls(int signalFd) {
        int pendingStops = 0;
        while (!finished_) {
            pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info;
                if (read(signalFd, &info, sizeof info) == sizeof info) ++pendingStops;
            }
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                if (read(wakeFd_, &count, sizeof count) < 0) {
                    // Nothing to do: the state is read below either way.
                }
            }
            std::function<void(uint32_t)> handler;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (pendingStops > 0 && acceptsStop_ && handler_) handler = handler_;
            }
            if (handler && !finished_) {
                --pendingStops;
                handler(kServiceControlStop);
            }
        }
    }

    sockaddr_un address_{};
    socklen_t addressLength_ = 0;
    int notifyFd_ = -1;
    int wakeFd_ = -1;
    std::mutex lock_;
    std::function<void(uint32_t)> handler_;
    bool acceptsStop_ = false;
    uint32_t exitCode_ = 0;
    std::atomic<bool> finished_{false};
};

} // namespace

std::unique_ptr<ServiceDispatcher> makeSystemServiceDispatcher() {
    return std::make_unique<SystemdDispatcher>();
}

} // namespace sonvane
