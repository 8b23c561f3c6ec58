/*
 * Plays both sides of a service manager for tests: the manager that installs and controls a
 * service, and the dispatcher that runs the service's main function. Connections and service
 * handles hold no state of their own but work on the manager's public fields. An operation that
 * logs does so before looking at its failure code, so failed attempts show up in calls too. On the
 * dispatcher side, lock_ guards what the service thread and the test thread share.
 */
#include "tests/support/memory_service_manager.h"

#include "platform/thread.h"

#include <thread>

namespace testsupport {

using sonvane::ServiceStatus;

namespace {

// Holds a plain reference, and even the destructor writes to the manager's log, so the manager
// must outlive its handles. No handle stores a service name: all of them act on the same installed
// flag and status script.
class MemoryService : public sonvane::ServiceHandle {
  public:
    explicit MemoryService(MemoryServiceManager &manager) : manager_(manager) {}
    ~MemoryService() override { manager_.calls.push_back("close service"); }

    bool setDescription(const std::string &description, uint32_t &error) override {
        manager_.calls.push_back("describe " + description);
        return succeed(manager_.failures.setDescription, error);
    }
    // A failed delete leaves installed set, so a later create still gets 1073. A successful one
    // clears it at once, even while handles are open.
    bool remove(uint32_t &error) override {
        manager_.calls.push_back("delete");
        if (!succeed(manager_.failures.remove, error)) return false;
        manager_.installed = false;
        return true;
    }
    bool start(uint32_t &error) override {
        manager_.calls.push_back("start");
        return succeed(manager_.failures.start, error);
    }
    // The control's answer comes from the same script as queries and counts as one. With
    // queryNumber = 1, a stop that comes first is what fails, with failures.query.
    bool stop(ServiceStatus &status, uint32_t &error) override {
        manager_.calls.push_back("control stop");
        if (!succeed(manager_.failures.stop, error)) return false;
        return manager_.nextStatus(status, error);
    }
    bool query(ServiceStatus &status, uint32_t &error) override {
        return manager_.nextStatus(status, error);
    }

  private:
    // Writes error only on failure; on success the caller's value stays as it was.
    static bool succeed(uint32_t failure, uint32_t &error) {
        if (!failure) return true;
        error = failure;
        return false;
    }
    MemoryServiceManager &manager_;
};

class MemoryConnection : public sonvane::ServiceManagerConnection {
  public:
    explicit MemoryConnection(MemoryServiceManager &manager) : manager_(manager) {}
    ~MemoryConnection() override { manager_.calls.push_back("close manager"); }

    std::unique_ptr<sonvane::ServiceHandle> createService(const sonvane::ServiceIdentity &identity,
                                                          uint32_t &error) override {
        manager_.calls.push_back("create " + identity.name);
        if (manager_.failures.create) {
            error = manager_.failures.create;
            return nullptr;
        }
        if (manager_.installed) {
            error = 1073; // the service exists
            return nullptr;
        }
        manager_.installed = true;
        manager_.created = identity;
        return std::make_unique<MemoryService>(manager_);
    }
    std::unique_ptr<sonvane::ServiceHandle>
    openService(const std::string &name, sonvane::ServiceAccess, uint32_t &error) override {
        manager_.calls.push_back("open " + name);
        // A scripted code wins over 1060, so a test can make the open fail in its own way whether
        // or not the service is installed.
        if (manager_.failures.open || !manager_.installed) {
            error = manager_.failures.open ? manager_.failures.open : 1060; // no such service
            return nullptr;
        }
        return std::make_unique<MemoryService>(manager_);
    }

  private:
    MemoryServiceManager &manager_;
};

} // namespace

bool MemoryServiceManager::programPath(std::filesystem::path &path, uint32_t &error) {
    if (failures.programPath) {
        error = failures.programPath;
        return false;
    }
    path = "/opt/sonvane/sonvane";
    return true;
}

std::unique_ptr<sonvane::ServiceManagerConnection> MemoryServiceManager::connect(uint32_t &error) {
    calls.push_back("connect");
    if (failures.connect) {
        error = failures.connect;
        return nullptr;
    }
    return std::make_unique<MemoryConnection>(*this);
}

// Returns at once and only moves the clock. The unsigned sum wraps like a 32-bit tick count: from
// 0xFFFFFFF0, a sleep of 32 leaves now at 16.
void MemoryServiceManager::sleep(uint32_t ms) {
    sleeps.push_back(ms);
    now += ms;
}

bool MemoryServiceManager::nextStatus(ServiceStatus &status, uint32_t &error) {
    // Counting comes before the checks, so the first query is number 1 and a queryNumber of 0
    // matches none. Failing queries are counted and take their time as well.
    ++queries;
    now += queryCostMs;
    if (queries > kQueryBudget) {
        error = kRunaway;
        return false;
    }
    if (queries == failures.queryNumber) {
        error = failures.query;
        return false;
    }
    if (statuses.empty()) {
        error = kRunaway;
        return false;
    }
    status = statuses.front();
    // The last status is never removed: a script of A, B answers A, B, B and so on, until the
    // budget runs out.
    if (statuses.size() > 1) statuses.pop_front();
    return true;
}

bool MemoryServiceDispatcher::run(const std::string &, std::function<void()> serviceMain,
                                  uint32_t &error) {
    if (!startedByManager) {
        error = 1063; // not started by the service manager
        return false;
    }
    // The join keeps run() blocked until serviceMain returns, so controls sent meanwhile have to
    // come from another thread.
    std::thread service(serviceMain);
    service.join();
    return true;
}

bool MemoryServiceDispatcher::registerControlHandler(const std::string &,
                                                     std::function<void(uint32_t)> handler,
                                                     uint32_t &error) {
    if (registerFailure) {
        error = registerFailure;
        return false;
    }
    std::lock_guard<std::mutex> hold(lock_);
    handler_ = std::move(handler);
    return true;
}

bool MemoryServiceDispatcher::setStatus(const ServiceStatus &status) {
    std::lock_guard<std::mutex> hold(lock_);
    reported_.push_back(status);
    return true;
}

void MemoryServiceDispatcher::reportEvent(const std::string &text) {
    std::lock_guard<std::mutex> hold(lock_);
    events.push_back(text);
}

void MemoryServiceDispatcher::sendControl(uint32_t control) {
    std::function<void(uint32_t)> handler;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Calls a copy after releasing the lock. The mutex is not recursive, so a handler that
        // reports a status from inside the call would otherwise deadlock.
        handler = handler_;
    }
    if (handler) handler(control);
}

// Searches the whole history, so a state the service has already left still counts. A timeout of 0
// checks once; 20 checks five times, at 0, 5, 10, 15 and 20.
bool MemoryServiceDispatcher::waitForState(uint32_t state, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (const ServiceStatus &s : reported_)
                if (s.currentState == state) return true;
        }
        tarnSleepMs(5);
    }
    return false;
}

std::vector<ServiceStatus> MemoryServiceDispatcher::reported() {
    std::lock_guard<std::mutex> hold(lock_);
    return reported_;
}

} // namespace testsupport
