// The service manager as the service logic needs it: the Service Control Manager on Windows,
// systemd on Linux, an in-memory one in the unit tests. Every operation that can fail
// reports the system's error code through its error argument.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sonvane {

// Service states and codes with the values Windows gives them; every backend uses these.
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceOwnProcess = 0x10;
constexpr uint32_t kServiceAcceptStop = 1;
constexpr uint32_t kServiceControlStop = 1;

constexpr char kServiceName[] = "Sonvane";
constexpr char kServiceDescription[] =
    "Control Windows default audio endpoint through a physical device based on Tarnwick "
    "hardware.";

struct ServiceStatus {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t exitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

struct ServiceIdentity {
    std::string name;
    std::string displayName;
    std::string description;
    std::filesystem::path program; // the backend quotes it
};

// What an opened service is opened for.
enum class ServiceAccess { Delete, All, StopAndQuery };

class ServiceHandle {
  public:
    virtual ~ServiceHandle() = default; // closes the handle
    virtual bool setDescription(const std::string &description, uint32_t &error) = 0;
    virtual bool remove(uint32_t &error) = 0;
    virtual bool start(uint32_t &error) = 0;
    // Sends the stop control; status receives the state the manager answered with.
    virtual bool stop(ServiceStatus &status, uint32_t &error) = 0;
    virtual bool query(ServiceStatus &status, uint32_t &error) = 0;
};

class ServiceManagerConnection {
  public:
    virtual ~ServiceManagerConnection() = default; // closes the connection
    virtual std::unique_ptr<ServiceHandle> createService(const ServiceIdentity &identity,
                                                         uint32_t &error) = 0;
    virtual std::unique_ptr<ServiceHandle> openService(const std::string &name,
                                                       ServiceAccess access, uint32_t &error) = 0;
};

class ServiceManager {
  public:
    virtual ~ServiceManager() = default;
    virtual bool programPath(std::filesystem::path &path, uint32_t &error) = 0;
    virtual std::unique_ptr<ServiceManagerConnection> connect(uint32_t &error) = 0;
    // The 32-bit millisecond tick the waits are measured with, and the sleep between polls.
    virtual uint32_t tickCount() = 0;
    virtual void sleep(uint32_t ms) = 0;
};

// The process side: what runs inside a process the manager started.
class ServiceDispatcher {
  public:
    virtual ~ServiceDispatcher() = default;
    // Hands the process to the manager, which runs serviceMain on a thread of its own. Fails
    // at once when the manager did not start this process; otherwise returns true once the
    // service has stopped.
    virtual bool run(const std::string &name, std::function<void()> serviceMain,
                     uint32_t &error) = 0;
    virtual bool registerControlHandler(const std::string &name,
                                        std::function<void(uint32_t control)> handler,
                                        uint32_t &error) = 0;
    virtual bool setStatus(const ServiceStatus &status) = 0;
    // A message for the system's event log, under the event source of the service.
    virtual void reportEvent(const std::string &text) = 0;
    // What the process returns once run() has returned true: 0 where the manager keeps the
    // service's exit code itself, that exit code where the process status carries it.
    virtual int exitStatus() const = 0;
};

std::unique_ptr<ServiceManager> makeSystemServiceManager();
std::unique_ptr<ServiceDispatcher> makeSystemServiceDispatcher();

} // namespace sonvane
