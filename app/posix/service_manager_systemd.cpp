#include "app/posix/service_manager_systemd.h"

#include "app/posix/child_command.h"
#include "app/posix/sonvane_root.h"
#include "app/posix/systemd_unit.h"
#include "platform/clock.h"
#include "platform/thread.h"

#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonvane {

namespace {

std::string unitName(const std::string &serviceName) {
    return serviceName + ".service";
}

int makeFolders(const std::string &path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) return 0;
    }
}

bool writeAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Creates the file only when none exists, and only whole: written beside it, then linked in
// place (link refuses an existing name, which is how a second install is told apart).
int createFileWhole(const std::string &folder, const std::string &path, const std::string &text) {
    std::string temp = folder + "/.sonvane-unit.XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    if (fchmod(fd, 0644) != 0 || !writeAll(fd, text) || fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && link(name.data(), path.c_str()) != 0) error = errno;
    unlink(name.data());
    return error;
}

class SystemdService : public ServiceHandle {
  public:
    SystemdService(std::string root, std::string unitPath, std::string unit)
        : root_(std::move(root)), unitPath_(std::move(unitPath)), unit_(std::move(unit)) {}

    // The unit file carries its description from the start.
    bool setDescription(const std::string &, uint32_t &) override { return true; }

    bool remove(uint32_t &error) override {
        ChildCommandResult disabled = runChildCommand(globalCommand("disable"));
        if (!disabled.succeeded()) return fail(disabled.errorCode(), error);
        if (unlink(unitPath_.c_str()) != 0 && errno != ENOENT) return fail(errno, error);
        return true;
    }

    bool start(uint32_t &error) override {
        // Only the request, as the Service Control Manager does; the caller waits for it.
        ChildCommandResult started =
            runChildCommand({"systemctl", "--user", "start", "--no-block", unit_});
        return started.succeeded() || fail(started.errorCode(), error);
    }

    bool stop(ServiceStatus &status, uint32_t &error) override {
        ChildCommandResult stopped =
            runChildCommand({"systemctl", "--user", "stop", "--no-block", unit_});
        if (!stopped.succeeded()) return fail(stopped.errorCode(), error);
        return query(status, error);
    }

    bool query(ServiceStatus &status, uint32_t &error) override {
        ChildCommandResult shown =
            runChildCommand({"systemctl", "--user", "show", "--property=ActiveState",
                             "--property=Job", "--property=ExecMainStatus", unit_});
        if (!shown.succeeded()) return fail(shown.errorCode(), error);
        return parseUnitStatus(shown.output, status) || fail(EPROTO, error);
    }

    // Enabling and disabling act on the unit files, so they follow the prefix.
    std::vector<std::string> globalCommand(const std::string &verb) const {
        std::vector<std::string> argv = {"systemctl", "--global"};
        if (!root_.empty()) argv.push_back("--root=" + root_);
        argv.push_back(verb);
        argv.push_back(unit_);
        return argv;
    }

  private:
    static bool fail(int code, uint32_t &error) {
        error = static_cast<uint32_t>(code);
        return false;
    }

    std::string root_, unitPath_, unit_;
};

class SystemdConnection : public ServiceManagerConnection {
  public:
    SystemdConnection(std::string root, std::string unitFolder)
        : root_(std::move(root)), unitFolder_(std::move(unitFolder)) {}

    std::unique_ptr<ServiceHandle> createService(const ServiceIdentity &identity,
                                                 uint32_t &error) override {
        std::string unit = unitName(identity.name);
        std::string path = unitFolder_ + "/" + unit;
        int made = makeFolders(unitFolder_);
        if (!made) made = createFileWhole(unitFolder_, path, unitFileText(identity));
        if (made) {
            error = static_cast<uint32_t>(made);
            return nullptr;
        }
        auto service = std::make_unique<SystemdService>(root_, path, unit);
        ChildCommandResult enabled = runChildCommand(service->globalCommand("enable"));
        if (!enabled.succeeded()) {
            // An install that cannot be enabled would not start at login: take it back.
            unlink(path.c_str());
            error = static_cast<uint32_t>(enabled.errorCode());
            return nullptr;
        }
        return service;
    }

    std::unique_ptr<ServiceHandle> openService(const std::string &name, ServiceAccess,
                                               uint32_t &error) override {
        std::string unit = unitName(name);
        std::string path = unitFolder_ + "/" + unit;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            error = static_cast<uint32_t>(errno);
            return nullptr;
        }
        return std::make_unique<SystemdService>(root_, path, unit);
    }

  private:
    std::string root_, unitFolder_;
};

} // namespace

bool SystemdServiceManager::programPath(std::filesystem::path &path, uint32_t &error) {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) {
        error = static_cast<uint32_t>(n < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    path = std::string(buffer, static_cast<size_t>(n));
    return true;
}

std::unique_ptr<ServiceManagerConnection> SystemdServiceManager::connect(uint32_t &) {
    // systemctl reaches the manager anew for every operation; there is nothing to open.
    return std::make_unique<SystemdConnection>(root_, unitFolder());
}

uint32_t SystemdServiceManager::tickCount() {
    return static_cast<uint32_t>(tarnSystemTickMs());
}

void SystemdServiceManager::sleep(uint32_t ms) {
    tarnSleepMs(ms);
}

std::unique_ptr<ServiceManager> makeSystemServiceManager() {
    return std::make_unique<SystemdServiceManager>(sonvaneRoot());
}

} // namespace sonvane
