// A service manager in memory with a fake clock, for unit tests of the waiting and reporting
// logic. Queries answer from a script of statuses; sleeps advance the clock and are recorded.
#pragma once

#include "app/service_manager.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class MemoryServiceManager : public sonvane::ServiceManager {
  public:
    // Error codes the operations fail with; 0 lets them succeed.
    struct Failures {
        uint32_t programPath = 0, connect = 0, create = 0, open = 0, setDescription = 0, remove = 0,
                 start = 0, stop = 0;
        // Fails the query with this number (1-based); 0 never.
        int queryNumber = 0;
        uint32_t query = 0;
    };
    // A query beyond this many fails with kRunaway, so that a wait that never ends shows
    // up as a failing test rather than a hanging one.
    static constexpr int kQueryBudget = 1000;
    static constexpr uint32_t kRunaway = 0xDEAD;

    bool programPath(std::filesystem::path &path, uint32_t &error) override;
    std::unique_ptr<sonvane::ServiceManagerConnection> connect(uint32_t &error) override;
    uint32_t tickCount() override { return now; }
    void sleep(uint32_t ms) override;

    // Configuration.
    Failures failures;
    bool installed = false;
    // Each query (and the stop control's answer) takes the front status; the last one stays.
    std::deque<sonvane::ServiceStatus> statuses;
    // Time that passes inside each query, as a real manager's round trip takes some.
    uint32_t queryCostMs = 0;

    // What happened.
    uint32_t now = 0;
    std::vector<uint32_t> sleeps;
    std::vector<std::string> calls;
    sonvane::ServiceIdentity created;
    int queries = 0;

    // Used by the handles.
    bool nextStatus(sonvane::ServiceStatus &status, uint32_t &error);
};

// The process side in memory: runs serviceMain on a thread of its own, as the real
// dispatchers do, and records every status the service reports.
class MemoryServiceDispatcher : public sonvane::ServiceDispatcher {
  public:
    bool run(const std::string &name, std::function<void()> serviceMain, uint32_t &error) override;
    bool registerControlHandler(const std::string &name, std::function<void(uint32_t)> handler,
                                uint32_t &error) override;
    bool setStatus(const sonvane::ServiceStatus &status) override;
    void reportEvent(const std::string &text) override;
    int exitStatus() const override { return 0; }

    // Configuration.
    bool startedByManager = true; // false: run() fails with 1063, as from a console
    uint32_t registerFailure = 0;

    // Sends a control as the manager would, from the calling thread.
    void sendControl(uint32_t control);
    // Waits (bounded) until a status with this state was reported.
    bool waitForState(uint32_t state, int timeoutMs);
    std::vector<sonvane::ServiceStatus> reported();
    std::vector<std::string> events;

  private:
    std::mutex lock_;
    std::function<void(uint32_t)> handler_;
    std::vector<sonvane::ServiceStatus> reported_;
};

} // namespace testsupport
