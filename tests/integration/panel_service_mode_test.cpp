// The panel under the service manager on Linux: the test plays systemd's part (a notify
// socket, then SIGTERM), and the service runs the same loop as the console does.
#include "tests/integration/panel_fixture.h"

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace paneltest;

namespace {

class NotifySocket {
  public:
    explicit NotifySocket(const std::string &path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~NotifySocket() { close(fd_); }
    bool bound() const { return bound_; }
    // Reads datagrams until one holds the line, at most timeoutMs.
    bool waitForLine(const std::string &line, int timeoutMs) {
        const int64_t deadline = nowMs() + timeoutMs;
        while (nowMs() < deadline) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            char buffer[4096];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            std::string message(buffer, static_cast<size_t>(n));
            received += message + "|";
            if (("\n" + message + "\n").find("\n" + line + "\n") != std::string::npos) return true;
        }
        return false;
    }
    std::string received;

  private:
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace

TEST(PanelServiceMode, RunsThePanelAndStopsPromptlyOnSigterm) {
    PanelRun run;
    NotifySocket manager(run.root.path() + "/notify");
    ASSERT_TRUE(manager.bound());
    ASSERT_TRUE(run.start({}, HubAddress::Http, {"NOTIFY_SOCKET=" + run.root.path() + "/notify"}))
        << run.failure();
    ASSERT_TRUE(manager.waitForLine("READY=1", 10000)) << manager.received;
    ASSERT_TRUE(run.waitUntilRunning()) << run.diagnostics();
    EXPECT_EQ(run.logCount("Running in service mode."), 1);

    ASSERT_EQ(run.pulse.pactl({"set-sink-volume", "spk", "50%"}), 0);
    ASSERT_TRUE(run.hub.turn(2, 2));
    EXPECT_TRUE(eventually([&] { return run.volumePercent("spk") == 60; })) << run.diagnostics();

    const int64_t signalled = nowMs();
    run.program.signal(SIGTERM);
    // A generous bound against a hang; the stop normally takes a fraction of a second.
    EXPECT_EQ(run.program.wait(5000), 0);
    const int64_t stopped = nowMs() - signalled;
    RecordProperty("stop_ms", static_cast<int>(stopped));
    EXPECT_TRUE(manager.waitForLine("STOPPING=1", 1000)) << manager.received;
    EXPECT_EQ(run.logCount("Stopping execution"), 1) << run.diagnostics();
}
