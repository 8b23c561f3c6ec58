// Child processes, loopback ports and temporary folders for integration tests (Linux).
// Every process a test starts is stopped by it, by its PID: ChildProcess's destructor kills
// and reaps what is still running.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() { stop(); }

    // Starts argv[0] (a path, or a name looked up on PATH) with the current environment plus
    // the given "NAME=value" entries. stdout and stderr go to files (empty: /dev/null); stdin
    // is /dev/null. Returns false when the process could not be started.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv = {},
               const std::string &stdoutPath = "", const std::string &stderrPath = "");
    int pid() const { return pid_; }
    bool running();
    // Sends a signal to the child.
    void signal(int sig);
    // Waits up to timeoutMs for the child to end; returns its exit status (or 128 + signal),
    // -1 on time-out.
    int wait(int timeoutMs);
    // SIGTERM, a short grace period, then SIGKILL; reaps the child. Safe to call twice.
    void stop(int graceMs = 2000);

  private:
    int pid_ = -1;
    int status_ = -1;
};

// Runs a command to its end (at most timeoutMs) and returns its exit status; output is
// captured in *output (stdout and stderr together) when output is not null.
int runCommand(const std::vector<std::string> &argv, std::string *output = nullptr,
               const std::vector<std::string> &extraEnv = {}, int timeoutMs = 30000);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// Waits (bounded) until something accepts TCP connections on 127.0.0.1:port.
bool waitForPort(int port, int timeoutMs);

// A fresh folder below /tmp, removed with its contents by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

} // namespace testsupport
