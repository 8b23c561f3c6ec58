// The service manager on Windows: the Service Control Manager.
#include "app/service_manager.h"

#include "platform/clock.h"

#include <windows.h>

namespace sonvane {

namespace {

// Widens byte by byte, keeping each value from 0 to 255.
std::wstring wide(const std::string &text) {
    std::wstring units;
    for (unsigned char c : text) units.push_back(static_cast<wchar_t>(c));
    return units;
}

// Call it straight after the failing function, before another API call can replace the last error.
// It returns false so that "call || fail(error)" gives the whole result.
bool fail(uint32_t &error) {
    error = static_cast<uint32_t>(GetLastError());
    return false;
}

// Owns one service handle. Copying is disabled because two owners would close it twice.
class ScHandle {
  public:
    explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ScHandle() {
        if (handle_) CloseServiceHandle(handle_);
    }
    ScHandle(const ScHandle &) = delete;
    ScHandle &operator=(const ScHandle &) = delete;
    SC_HANDLE get() const { return handle_; }

  private:
    SC_HANDLE handle_;
};

// The process id and flags of the larger structure are dropped.
ServiceStatus fromProcessStatus(const SERVICE_STATUS_PROCESS &s) {
    return ServiceStatus{s.dwServiceType,
                         s.dwCurrentState,
                         s.dwControlsAccepted,
                         s.dwWin32ExitCode,
                         s.dwServiceSpecificExitCode,
                         s.dwCheckPoint,
                         s.dwWaitHint};
}

ServiceStatus fromStatus(const SERVICE_STATUS &s) {
    return ServiceStatus{s.dwServiceType,
                         s.dwCurrentState,
                         s.dwControlsAccepted,
                         s.dwWin32ExitCode,
                         s.dwServiceSpecificExitCode,
                         s.dwCheckPoint,
                         s.dwWaitHint};
}

// Owns an open service. Which methods succeed depends on the rights the handle was opened with; a
// missing right shows up as a false return with the error set.
class ScmService : public ServiceHandle {
  public:
    explicit ScmService(SC_HANDLE handle) : handle_(handle) {}

    bool setDescription(const std::string &description, uint32_t &error) override {
        // The structure wants a writable pointer, so a local copy supplies it. For an empty
        // description this points at the terminator.
        std::wstring text = wide(description);
        SERVICE_DESCRIPTIONW info = {&text[0]};
        return ChangeServiceConfig2W(handle_.get(), SERVICE_CONFIG_DESCRIPTION, &info) ||
               fail(error);
    }
    // Only marks the service for deletion. It disappears once it has stopped and every open handle
    // to it is closed.
    bool remove(uint32_t &error) override { return DeleteService(handle_.get()) || fail(error); }
    bool start(uint32_t &error) override {
        return StartServiceW(handle_.get(), 0, nullptr) || fail(error);
    }
    // Success means the stop request was accepted, not that the service has ended; status may
    // still show it stopping, and query gives later states.
    bool stop(ServiceStatus &status, uint32_t &error) override {
        SERVICE_STATUS s = {};
        if (!ControlService(handle_.get(), SERVICE_CONTROL_STOP, &s)) return fail(error);
        status = fromStatus(s);
        return true;
    }
    bool query(ServiceStatus &status, uint32_t &error) override {
        SERVICE_STATUS_PROCESS s = {};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(handle_.get(), SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<BYTE *>(&s), sizeof s, &needed))
            return fail(error);
        status = fromProcessStatus(s);
        return true;
    }

  private:
    ScHandle handle_;
};

class ScmConnection : public ServiceManagerConnection {
  public:
    explicit ScmConnection(SC_HANDLE manager) : manager_(manager) {}

    std::unique_ptr<ServiceHandle> createService(const ServiceIdentity &identity,
                                                 uint32_t &error) override {
        // The quotes keep a path with spaces in one piece. Without them C:\Program Files\x.exe
        // could be read as the program C:\Program with arguments.
        std::wstring binaryPath = L"\"" + identity.program.wstring() + L"\"";
        // The service starts with the system in its own process. With no account name given, it
        // runs as LocalSystem.
        SC_HANDLE service = CreateServiceW(
            manager_.get(), wide(identity.name).c_str(), wide(identity.displayName).c_str(),
            SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
            binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!service) {
            fail(error);
            return nullptr;
        }
        return std::make_unique<ScmService>(service);
    }

    std::unique_ptr<ServiceHandle> openService(const std::string &name, ServiceAccess access,
                                               uint32_t &error) override {
        // Full access unless a narrower set is asked for. A handle opened for Delete can only be
        // removed, and one for StopAndQuery cannot be started or given a description.
        DWORD rights = SERVICE_ALL_ACCESS;
        if (access == ServiceAccess::Delete) rights = DELETE;
        if (access == ServiceAccess::StopAndQuery)
            rights = SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS;
        SC_HANDLE service = OpenServiceW(manager_.get(), wide(name).c_str(), rights);
        if (!service) {
            fail(error);
            return nullptr;
        }
        return std::make_unique<ScmService>(service);
    }

  private:
    ScHandle manager_;
};

class ScmServiceManager : public ServiceManager {
  public:
    bool programPath(std::filesystem::path &path, uint32_t &error) override {
        wchar_t buffer[MAX_PATH];
        DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
        if (length == 0) return fail(error);
        // A truncated path is reported by a length equal to the buffer size. With MAX_PATH at 260,
        // a result of 259 fits with its terminator, while 260 means the path was cut. The error is
        // set by hand because the call did not return zero.
        if (length >= MAX_PATH) {
            error = ERROR_INSUFFICIENT_BUFFER;
            return false;
        }
        path = std::filesystem::path(std::wstring(buffer, length));
        return true;
    }
    std::unique_ptr<ServiceManagerConnection> connect(uint32_t &error) override {
        // Asks for every right on the local manager, which an unelevated process is normally
        // refused.
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager) {
            fail(error);
            return nullptr;
        }
        return std::make_unique<ScmConnection>(manager);
    }
    // Wraps to zero after about 49.7 days, so measure elapsed time by unsigned subtraction: 0x10 -
    // 0xFFFFFFF0 is 32 ms.
    uint32_t tickCount() override { return static_cast<uint32_t>(GetTickCount()); }
    void sleep(uint32_t ms) override { Sleep(ms); }
};

} // namespace

std::unique_ptr<ServiceManager> makeSystemServiceManager() {
    return std::make_unique<ScmServiceManager>();
}

} // namespace sonvane
