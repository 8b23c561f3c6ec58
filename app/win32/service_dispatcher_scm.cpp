// The process side of a Windows service: the dispatcher connection, the control handler,
// the status reports and the event source.
#include "app/service_manager.h"

#include <windows.h>

namespace sonvane {

namespace {

// Each byte becomes the unit of the same value. The unsigned type prevents sign extension: 0xE9
// becomes 0x00E9, not 0xFFE9.
std::wstring wide(const std::string &text) {
    std::wstring units;
    for (unsigned char c : text) units.push_back(static_cast<wchar_t>(c));
    return units;
}

class ScmDispatcher;
// The dispatcher's callbacks carry no context; there is one dispatcher per process.
ScmDispatcher *activeDispatcher = nullptr;

class ScmDispatcher : public ServiceDispatcher {
  public:
    ~ScmDispatcher() override {
        // Clears the pointer only if it is still this object's, so destroying one dispatcher does
        // not disconnect another.
        if (activeDispatcher == this) activeDispatcher = nullptr;
    }

    // Blocks while the service runs. The function and activeDispatcher are set first because the
    // system calls serviceMainEntry on another thread before this call returns.
    bool run(const std::string &name, std::function<void()> serviceMain, uint32_t &error) override {
        serviceMain_ = std::move(serviceMain);
        activeDispatcher = this;
        std::wstring serviceName = wide(name);
        // The null entry ends the table. The name field is not const, hence the address of a local
        // string's first character.
        SERVICE_TABLE_ENTRYW table[] = {{&serviceName[0], &ScmDispatcher::serviceMainEntry},
                                        {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherW(table)) {
            error = static_cast<uint32_t>(GetLastError());
            return false;
        }
        return true;
    }

    // Must succeed before setStatus, which uses the handle stored here. The handler is saved
    // first, as a control may arrive as soon as registration is done.
    bool registerControlHandler(const std::string &name, std::function<void(uint32_t)> handler,
                                uint32_t &error) override {
        handler_ = std::move(handler);
        statusHandle_ =
            RegisterServiceCtrlHandlerW(wide(name).c_str(), &ScmDispatcher::controlEntry);
        if (!statusHandle_) {
            error = static_cast<uint32_t>(GetLastError());
            return false;
        }
        return true;
    }

    bool setStatus(const ServiceStatus &status) override {
        // Filled by position, so the order must follow SERVICE_STATUS.
        SERVICE_STATUS s = {status.serviceType,
                            status.currentState,
                            status.controlsAccepted,
                            status.exitCode,
                            status.serviceSpecificExitCode,
                            status.checkPoint,
                            status.waitHint};
        return SetServiceStatus(statusHandle_, &s) != FALSE;
    }

    // Best effort: if the event source cannot be opened, the text is dropped and the caller is not
    // told.
    void reportEvent(const std::string &text) override {
        HANDLE source = RegisterEventSourceW(nullptr, wide(kServiceName).c_str());
        if (!source) return;
        std::wstring message = wide(text);
        const wchar_t *strings[] = {message.c_str()};
        ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    }

    int exitStatus() const override { return 0; }

  private:
    static void WINAPI serviceMainEntry(DWORD, LPWSTR *) {
        if (activeDispatcher) activeDispatcher->serviceMain_();
    }
    static void WINAPI controlEntry(DWORD control) {
        if (activeDispatcher && activeDispatcher->handler_) activeDispatcher->handler_(control);
    }

    std::function<void()> serviceMain_;
    std::function<void(uint32_t)> handler_;
    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
};

} // namespace

std::unique_ptr<ServiceDispatcher> makeSystemServiceDispatcher() {
    return std::make_unique<ScmDispatcher>();
}

} // namespace sonvane
