/*
 * Installs, removes, starts, stops and queries a user service by writing its unit file and running
 * systemctl. The manager hands out a connection, which creates or finds the unit file and returns
 * a service handle; the handle then runs one or more commands per operation. No object keeps a
 * session or cached state, only the root prefix, paths and unit name, so each query asks systemd
 * afresh. Enabling and disabling work on files under the prefix, while start, stop and show go to
 * the running user manager.
 */
#include "app/posix/service_manager_systemd.h"

#include "app/posix/child_command.h"
#include "app/posix/file_writes.h"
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

class SystemdService : public ServiceHandle {
  public:
    SystemdService(std::string root, std::string unitPath, std::string unit)
        : root_(std::move(root)), unitPath_(std::move(unitPath)), unit_(std::move(unit)) {}

    // The unit file carries its description from the start.
    bool setDescription(const std::string &, uint32_t &) override { return true; }

    // Disabling comes first, while the unit file is still there for systemctl to read, and a
    // failure there leaves the file in place so that the removal can be repeated. A file already
    // gone (ENOENT) counts as removed.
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

    // Because of --no-block the unit may still be active when it is queried here. The queued job
    // then makes parseUnitStatus report stop pending instead of running, so the caller can go on
    // polling with query.
    bool stop(ServiceStatus &status, uint32_t &error) override {
        ChildCommandResult stopped =
            runChildCommand({"systemctl", "--user", "stop", "--no-block", unit_});
        if (!stopped.succeeded()) return fail(stopped.errorCode(), error);
        return query(status, error);
    }

    // Fails with EPROTO when systemctl succeeded but printed no ActiveState. Otherwise the error
    // is either the errno of a failed launch or systemctl's own exit status, so the number alone
    // does not tell which.
    bool query(ServiceStatus &status, uint32_t &error) override {
        ChildCommandResult shown =
            runChildCommand({"systemctl", "--user", "show", "--property=ActiveState",
                             "--property=Job", "--property=ExecMainStatus", unit_});
        if (!shown.succeeded()) return fail(shown.errorCode(), error);
        return parseUnitStatus(shown.output, status) || fail(EPROTO, error);
    }

    // Enabling and disabling act on the unit files, so they follow the prefix.
    std::vector<std::string> globalCommand(const std::string &verb) const {
        // With the prefix "/tmp/r" and the verb "enable" this gives systemctl --global
        // --root=/tmp/r enable <unit>; with an empty prefix the --root argument is left out.
        std::vector<std::string> argv = {"systemctl", "--global"};
        if (!root_.empty()) argv.push_back("--root=" + root_);
        argv.push_back(verb);
        argv.push_back(unit_);
        return argv;
    }

  private:
    // Returns false so that callers can write "condition || fail(code, error)" and set the error
    // only when the condition does not hold.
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

    // The order is folder, unit file, enable. The handle exists before enabling only because it
    // builds the command line; it reaches the caller only if that command succeeds.
    std::unique_ptr<ServiceHandle> createService(const ServiceIdentity &identity,
                                                 uint32_t &error) override {
        std::string unit = unitName(identity.name);
        std::string path = unitFolder_ + "/" + unit;
        int made = makeFolders(unitFolder_);
        // Only whole, and only when no unit exists: a second install is refused with EEXIST.
        if (!made)
            made =
                writeFileWhole(unitFolder_, path, unitFileText(identity), FilePublish::CreateOnly);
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

    // A service counts as installed when its unit file exists, whether or not it is enabled or
    // running; a missing one gives ENOENT. The requested access is not checked here, so missing
    // rights show up in the later operations.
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

// readlink adds no terminator and cuts a long target without an error. A result that fills the
// whole buffer may therefore be cut, and is refused as ENAMETOOLONG; a shorter one is copied by
// its length.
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

// Only the low 32 bits are kept, so the count wraps to 0 after 4294967295. Elapsed time must be
// taken as an unsigned 32-bit difference, which stays right across one wrap.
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
