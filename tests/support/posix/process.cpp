/*
 * Runs child programs for tests, with a chosen environment and output files, and provides helpers
 * for loopback ports and temporary files. A ChildProcess keeps pid_ above 0 until running() reaps
 * the child and stores its decoded exit status. wait() polls running(), and stop() relies on
 * wait(), so reaping happens in one place. runCommand() puts these together for a program that
 * should finish by itself.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace testsupport {

namespace {

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

int openOutput(const std::string &path) {
    if (path.empty()) return open("/dev/null", O_WRONLY);
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

bool ChildProcess::start(const std::vector<std::string> &argv,
                         const std::vector<std::string> &extraEnv, const std::string &stdoutPath,
                         const std::string &stderrPath) {
    stop();
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string &add : extraEnv) {
        std::string name = add.substr(0, add.find('='));
        for (auto it = env.begin(); it != env.end();) {
            // Comparing with the '=' included keeps longer names apart: adding FOO=1 drops an
            // inherited FOO=0 but leaves FOOBAR=2.
            if (it->compare(0, name.size() + 1, name + "=") == 0)
                it = env.erase(it);
            else
                ++it;
        }
        env.push_back(add);
    }
    // These pointers refer to the strings in argv and env, which must stay unchanged until the
    // exec. Building them before fork spares the child any allocation, which could hang if another
    // thread held the allocator's lock.
    std::vector<char *> args, envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int out = openOutput(stdoutPath);
    // With one path for both, dup shares the file offset, so the streams append to each other. Two
    // separate opens would overwrite each other's output.
    int err = stderrPath == stdoutPath && !stdoutPath.empty() ? dup(out) : openOutput(stderrPath);
    int in = open("/dev/null", O_RDONLY);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setpgid(0, 0);
        execvpe(args[0], args.data(), envp.data());
        // start() has already returned true in the parent, so a program that can't be executed
        // shows up as exit status 127. _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    close(in);
    close(out);
    close(err);
    if (pid < 0) return false;
    pid_ = pid;
    status_ = -1;
    return true;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = decodeStatus(status);
        // Forgets the pid once it is reaped, as the system may reuse the number and a later signal
        // would hit a stranger.
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

// Returns -1 on timeout and leaves pid_ set, which is how stop() knows that the child still runs.
// If the child was reaped earlier, the saved status comes back at once.
int ChildProcess::wait(int timeoutMs) {
    for (int waited = 0; pid_ > 0; waited += 5) {
        if (!running()) break;
        if (waited >= timeoutMs) return -1;
        sleepMs(5);
    }
    return status_;
}

void ChildProcess::stop(int graceMs) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait(graceMs) == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        wait(5000);
    }
}

// Gives -1 both when the start fails and when the time runs out; after a timeout the child is
// stopped first, and output gets what it had written.
int runCommand(const std::vector<std::string> &argv, std::string *output,
               const std::vector<std::string> &extraEnv, int timeoutMs) {
    TempDir dir;
    std::string outPath = dir.path() + "/out";
    ChildProcess child;
    if (!child.start(argv, extraEnv, outPath, outPath)) return -1;
    int status = child.wait(timeoutMs);
    if (status == -1) child.stop();
    if (output) *output = readFile(outPath);
    return status;
}

int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    addr.sin_port = 0;
    bind(fd, (struct sockaddr *)&addr, sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, (struct sockaddr *)&addr, &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool waitForPort(int port, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        // Each try needs a new socket, because the state of one whose connect failed is
        // unspecified.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons((uint16_t)port);
        int rc = connect(fd, (struct sockaddr *)&addr, sizeof addr);
        close(fd);
        if (rc == 0) return true;
        sleepMs(10);
    }
    return false;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/sonvane-test.XXXXXX";
    const char *made = mkdtemp(tmpl);
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace testsupport
