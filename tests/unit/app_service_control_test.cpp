/*
 * Runs the install, uninstall, start and stop commands against an in-memory service manager and
 * compares the console text exactly. Start and stop cases go through a shared runner: a row
 * supplies the statuses that successive queries return, and the runner checks the printed text,
 * the sleeps between polls and that opened handles are closed. Time is simulated by the manager,
 * so long timeouts cost no real waiting. Install and uninstall cases check whether the service
 * exists afterwards instead.
 */
#include "app/service_control.h"

#include "tests/support/memory_service_manager.h"

#include <gtest/gtest.h>

using sonvane::ServiceStatus;
using testsupport::MemoryServiceManager;

namespace {

constexpr uint32_t S = sonvane::kServiceStopped;
constexpr uint32_t SP = sonvane::kServiceStartPending;
constexpr uint32_t XP = sonvane::kServiceStopPending;
constexpr uint32_t R = sonvane::kServiceRunning;

// The exit code comes last because few rows need it: status(S, 0, 0, 13) is a stopped service with
// exit code 13.
ServiceStatus status(uint32_t state, uint32_t checkPoint = 0, uint32_t waitHint = 0,
                     uint32_t exitCode = 0) {
    ServiceStatus s;
    s.serviceType = sonvane::kServiceOwnProcess;
    s.currentState = state;
    s.checkPoint = checkPoint;
    s.waitHint = waitHint;
    s.exitCode = exitCode;
    return s;
}

// The statuses are used up in order and the last one has to keep repeating: "start hangs" lists
// two but polls more often. Rows may end after the sleeps, leaving no injected failure and a start
// tick of 0.
struct Scenario {
    const char *name;
    std::vector<ServiceStatus> statuses;
    std::string printed;
    std::vector<uint32_t> sleeps;
    MemoryServiceManager::Failures failures = {};
    uint32_t startTick = 0;
};

void runScenarios(const std::vector<Scenario> &scenarios,
                  void (sonvane::ServiceControl::*command)()) {
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        MemoryServiceManager manager;
        // Lets the open succeed, so the rows exercise what follows it; the case of a service that
        // is not installed is tested separately.
        manager.installed = true;
        manager.statuses.assign(s.statuses.begin(), s.statuses.end());
        manager.failures = s.failures;
        manager.now = s.startTick;
        std::string console;
        sonvane::Console out(&console);
        sonvane::ServiceControl control(manager, out);
        (control.*command)();
        EXPECT_EQ(console, s.printed);
        // Comparing the whole list fixes both the number of polls and the length of each wait.
        EXPECT_EQ(manager.sleeps, s.sleeps);
        // Every handle that was opened is closed again.
        int opened = 0, closed = 0;
        for (const std::string &call : manager.calls) {
            if (call == "connect" || call.rfind("open ", 0) == 0) ++opened;
            if (call.rfind("close ", 0) == 0) ++closed;
        }
        // A refused connect or open is recorded as a call but yields no handle to close, so it is
        // taken off the count. A normal run has one connect and one open, and needs two closes.
        EXPECT_EQ(opened - (s.failures.open ? 1 : 0) - (s.failures.connect ? 1 : 0), closed);
    }
}

// Expected once the start request has been accepted, so "start refused" does not have it. Rows
// wrap it in std::string because two character arrays cannot be joined with +.
const char kPending[] = "Service start pending...\n";

} // namespace

// 3000 / 10 is 300, raised to the minimum of 1000; 200000 / 10 is 20000, cut to the maximum of
// 10000.
TEST(AppServiceControl, PollIntervalIsATenthOfTheHintWithinOneToTenSeconds) {
    EXPECT_EQ(sonvane::pollInterval(0), 1000u);
    EXPECT_EQ(sonvane::pollInterval(3000), 1000u);
    EXPECT_EQ(sonvane::pollInterval(25000), 2500u);
    EXPECT_EQ(sonvane::pollInterval(200000), 10000u);
}

TEST(AppServiceControl, StartWaitsWhileTheServiceShowsProgress) {
    MemoryServiceManager::Failures queryFailsSecond;
    // Query 1 succeeds, so the start is sent, and the failure hits the first look at its progress.
    queryFailsSecond.queryNumber = 2;
    queryFailsSecond.query = 6;
    MemoryServiceManager::Failures startFails;
    startFails.start = 1058;
    // A wait ends when the time since the last progress exceeds the hint. In "start hangs" the
    // hint is 2000 and the interval 1000, so 2000 elapsed is still allowed and the third sleep, at
    // 3000, ends it. The wrap row starts 512 ticks before the 32-bit counter overflows; the first
    // sleep takes it to 488, and unsigned subtraction still yields 1000 elapsed.
    runScenarios(
        {
            {"already running",
             {status(R)},
             "Cannot start the service because it is already running\n",
             {}},
            {"starts",
             {status(S), status(SP, 1, 3000), status(SP, 2, 3000), status(R)},
             std::string(kPending) + "Service started successfully.\n",
             {1000, 1000}},
            {"long hint polls every tenth",
             {status(S), status(SP, 1, 25000), status(R)},
             std::string(kPending) + "Service started successfully.\n",
             {2500}},
            // Started, then stopped for want of an address: the four lines say why.
            {"stops at once",
             {status(S), status(SP, 1, 3000), status(S, 0, 0, 13)},
             std::string(kPending) + "Service not started. \n  Current State:1\n  Exit Code:13\n"
                                     "  Check Point:0\n  Wait Hint: 0\n",
             {1000}},
            // No progress for longer than the hint: stop waiting and report.
            {"start hangs",
             {status(S), status(SP, 1, 2000)},
             std::string(kPending) + "Service not started. \n  Current State:2\n  Exit Code:0\n"
                                     "  Check Point:1\n  Wait Hint: 2000\n",
             {1000, 1000, 1000}},
            {"start hangs across the tick wrap",
             {status(S), status(SP, 1, 2000)},
             std::string(kPending) + "Service not started. \n  Current State:2\n  Exit Code:0\n"
                                     "  Check Point:1\n  Wait Hint: 2000\n",
             {1000, 1000, 1000},
             {},
             0xFFFFFE00u},
            // A pending stop is waited out first.
            {"waits for a stop",
             {status(XP, 1, 3000), status(XP, 2, 3000), status(S), status(R)},
             std::string(kPending) + "Service started successfully.\n",
             {1000, 1000}},
            // Measured from the last progress, not from the last poll.
            {"stop hangs",
             {status(XP, 4, 3000)},
             "Timeout waiting for service to stop\n",
             {1000, 1000, 1000, 1000}},
            {"first query fails",
             {status(S)},
             "QueryServiceStatusEx failed\n (err=6)\n",
             {},
             [] {
                 // Query 1 comes before the start is sent, so this row expects no pending line,
                 // while the next row, failing on query 2, does. The two error texts also differ
                 // by a line break before "(err=6)".
                 MemoryServiceManager::Failures f;
                 f.queryNumber = 1;
                 f.query = 6;
                 return f;
             }()},
            {"query after the start fails",
             {status(S)},
             std::string(kPending) + "QueryServiceStatusEx failed (err=6)\n",
             {},
             queryFailsSecond},
            {"start refused", {status(S)}, "StartService failed (err=1058)\n", {}, startFails},
        },
        &sonvane::ServiceControl::startService);
}

TEST(AppServiceControl, StopWaitsUpToThirtySeconds) {
    MemoryServiceManager::Failures controlFails;
    controlFails.stop = 1051;
    // After its own stop request the command sleeps for the full hint, unclamped: 400, or even 0.
    // A stop already pending is polled at pollInterval instead. Both give up once more than 30
    // seconds have passed: four sleeps of 10000 make 40000, as 30000 is not yet over the limit,
    // and five of 7000 make 35000, as four make only 28000.
    runScenarios(
        {
            {"already stopped", {status(S)}, "Service is already stopped\n", {}},
            {"stops",
             {status(R), status(XP, 1, 0), status(S)},
             "Service stopped successfully\n",
             {0}},
            {"stops with a hint",
             {status(R), status(XP, 1, 400), status(XP, 2, 400), status(S)},
             "Service stopped successfully\n",
             {400, 400}},
            {"control refused",
             {status(R)},
             "ControlService failed (err=1051)\n",
             {},
             controlFails},
            // Someone else's stop is under way: wait for it rather than send another.
            {"pending stop ends",
             {status(XP, 1, 3000), status(S)},
             "Service stop pending...\nService stopped successfully.\n",
             {1000}},
            {"pending stop hangs",
             {status(XP, 1, 200000)},
             "Service stop pending...\nService stop pending...\nService stop pending...\n"
             "Service stop pending...\nService stop timed out.\n",
             {10000, 10000, 10000, 10000}},
            {"stop after the control hangs",
             {status(R), status(XP, 1, 7000)},
             "Wait timed out\n",
             {7000, 7000, 7000, 7000, 7000}},
        },
        &sonvane::ServiceControl::stopService);
}

TEST(AppServiceControl, InstallAndUninstallReportEachFailure) {
    struct Case {
        const char *name;
        bool installed;
        MemoryServiceManager::Failures failures;
        void (sonvane::ServiceControl::*command)();
        std::string printed;
        bool installedAfter;
    };
    // Takes a pointer to one failure field and sets just that one, so failing(&F::connect, 5)
    // makes connecting fail with code 5 and leaves the other steps working.
    auto failing = [](uint32_t MemoryServiceManager::Failures::*field, uint32_t code) {
        MemoryServiceManager::Failures f;
        f.*field = code;
        return f;
    };
    using C = sonvane::ServiceControl;
    using F = MemoryServiceManager::Failures;
    // Codes 1073 and 1060 are not injected: they come from the manager itself, when creating a
    // service that exists or opening one that does not. Text is matched to the character,
    // including the two spaces in the uninstall row's "OpenSCManager failed  (err=5)".
    const Case cases[] = {
        {"install", false, {}, &C::installService, "Service installed successfully\n\n", true},
        {"install twice", true, {}, &C::installService, "CreateService failed (err=1073)\n", true},
        {"no path", false, failing(&F::programPath, 122), &C::installService,
         "Cannot install service (err=122)\n", false},
        {"no manager", false, failing(&F::connect, 5), &C::installService,
         "OpenSCManager failed (err=5)\n", false},
        // The description is a nicety; installing does not depend on it.
        {"no description", false, failing(&F::setDescription, 124), &C::installService,
         "Service installed successfully\n\n", true},
        {"uninstall", true, {}, &C::uninstallService, "Service deleted successfully\n", false},
        {"uninstall twice",
         false,
         {},
         &C::uninstallService,
         "OpenService failed (err=1060)\n",
         false},
        {"uninstall, no manager", true, failing(&F::connect, 5), &C::uninstallService,
         "OpenSCManager failed  (err=5)\n", true},
        {"uninstall refused", true, failing(&F::remove, 1072), &C::uninstallService,
         "DeleteService failed (err=1072)\n", true},
        {"start, not installed",
         false,
         {},
         &C::startService,
         "OpenService failed (err=1060)\n",
         false},
        {"stop, not installed",
         false,
         {},
         &C::stopService,
         "OpenService failed (err=1060)\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each row, so an install in one cannot affect the next. No statuses are
        // supplied, since the start and stop rows end at the failed open.
        MemoryServiceManager manager;
        manager.installed = c.installed;
        manager.failures = c.failures;
        std::string console;
        sonvane::Console out(&console);
        sonvane::ServiceControl control(manager, out);
        (control.*c.command)();
        EXPECT_EQ(console, c.printed);
        // Shows that a refused removal leaves the service installed and that a failed description
        // does not undo the install.
        EXPECT_EQ(manager.installed, c.installedAfter);
    }
}

TEST(AppServiceControl, InstallGivesTheServiceItsIdentity) {
    MemoryServiceManager manager;
    std::string console;
    sonvane::Console out(&console);
    sonvane::ServiceControl(manager, out).installService();
    EXPECT_EQ(manager.created.name, "Sonvane");
    EXPECT_EQ(manager.created.displayName, "Sonvane");
    EXPECT_EQ(manager.created.program, std::filesystem::path("/opt/sonvane/sonvane"));
    // The order counts here too: the description is set while the service handle is open, and that
    // handle is closed before the manager's. The adjacent literals form one string.
    EXPECT_EQ(manager.calls,
              (std::vector<std::string>{"connect", "create Sonvane",
                                        "describe Control Windows default audio endpoint through "
                                        "a physical device based on Tarnwick hardware.",
                                        "close service", "close manager"}));
}
