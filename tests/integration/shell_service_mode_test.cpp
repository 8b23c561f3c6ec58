// Service mode of the real program on Linux: the test plays systemd's part. It listens on a
// notify socket, starts the program with NOTIFY_SOCKET pointing at it, and stops it with
// SIGTERM as the manager does.
#include "tests/integration/shell_standin.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::ChildProcess;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// A datagram socket bound to a path, or to an abstract name when it starts with '@'.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string &address) : address_(address) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, address.data(), address.size());
        if (address[0] == '@') addr.sun_path[0] = '\0';
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                                  (address[0] == '@' ? 0 : 1));
        bound_ = bind(fd_, reinterpret_cast<sockaddr *>(&addr), length) == 0;
    }
    ~NotifySocket() { close(fd_); }
    bool bound() const { return bound_; }

    // Reads datagrams until one holds the line, at most timeoutMs; collects all it read.
    bool waitForLine(const std::string &line, int timeoutMs) {
        for (int waited = 0; waited <= timeoutMs; waited += 50) {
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
    std::string address_;
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace

TEST(ShellServiceMode, ReportsReadyAndStopsOnSigterm) {
    const std::string forms[] = {"path", "abstract"};
    for (const std::string &form : forms) {
        SCOPED_TRACE(form);
        TempDir root;
        writeFile(root.path() + "/etc/Tarnwick/Tarn-Sonvane/address", "127.0.0.5");
        std::string address =
            form == "path" ? root.path() + "/notify"
                           : "@sonvane-test-" + root.path().substr(root.path().rfind('.') + 1);
        NotifySocket manager(address);
        ASSERT_TRUE(manager.bound());

        std::string outPath = root.path() + "/out";
        ChildProcess program;
        ASSERT_TRUE(program.start({shelltest::sonvaneProgram()},
                                  {"SONVANE_ROOT=" + root.path(), "NOTIFY_SOCKET=" + address},
                                  outPath, outPath));
        ASSERT_TRUE(manager.waitForLine("READY=1", 10000)) << manager.received;
        program.signal(SIGTERM);
        EXPECT_TRUE(manager.waitForLine("STOPPING=1", 10000)) << manager.received;
        EXPECT_EQ(program.wait(10000), 0);

        std::string log = readFile(root.path() + "/var/log/Tarnwick/Sonvane/log.txt");
        EXPECT_NE(log.find(" Running in service mode.\n"), std::string::npos) << log;
        EXPECT_NE(log.find(" Hub ip address is set to 127.0.0.5\n"), std::string::npos) << log;
        EXPECT_NE(log.find(" Stopping execution\n"), std::string::npos) << log;
        // The run's own start line was printed before the mode was known.
        EXPECT_NE(readFile(outPath).find("Running in command line mode.\n"), std::string::npos);
    }
}

TEST(ShellServiceMode, WithoutAnAddressTheServiceExitsWith13) {
    TempDir root;
    std::string address = root.path() + "/notify";
    NotifySocket manager(address);
    ASSERT_TRUE(manager.bound());
    ChildProcess program;
    ASSERT_TRUE(program.start({shelltest::sonvaneProgram()},
                              {"SONVANE_ROOT=" + root.path(), "NOTIFY_SOCKET=" + address}));
    EXPECT_EQ(program.wait(10000), 13);
    EXPECT_TRUE(manager.waitForLine("READY=1", 1000)) << manager.received;
    std::string log = readFile(root.path() + "/var/log/Tarnwick/Sonvane/log.txt");
    EXPECT_NE(log.find(" Running in service mode.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" ** ERROR ** No IP address set for the hub yet.\n"), std::string::npos);
}

TEST(ShellServiceMode, SigtermRightAfterTheFirstReportIsACleanStop) {
    // From its first report on, the process takes SIGTERM as the stop request, even while the
    // service has not yet said it accepts one.
    TempDir root;
    writeFile(root.path() + "/etc/Tarnwick/Tarn-Sonvane/address", "127.0.0.5");
    std::string address = root.path() + "/notify";
    NotifySocket manager(address);
    ASSERT_TRUE(manager.bound());
    ChildProcess program;
    ASSERT_TRUE(program.start({shelltest::sonvaneProgram()},
                              {"SONVANE_ROOT=" + root.path(), "NOTIFY_SOCKET=" + address}));
    // Wait until the process is past exec and has blocked the signal: its first datagram.
    ASSERT_TRUE(manager.waitForLine("STATUS=Start pending", 10000)) << manager.received;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(10000), 0);
    EXPECT_TRUE(manager.waitForLine("STOPPING=1", 1000)) << manager.received;
    EXPECT_NE(
        readFile(root.path() + "/var/log/Tarnwick/Sonvane/log.txt").find("Stopping execution"),
        std::string::npos);
}
