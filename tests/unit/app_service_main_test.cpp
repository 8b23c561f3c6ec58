#include "app/run_modes.h"
#include "app/service_main.h"

#include "tests/support/memory_service_manager.h"
#include "tests/support/memory_settings_store.h"

#include <gtest/gtest.h>

#include <thread>

using sonvane::ServiceStatus;
using testsupport::MemoryServiceDispatcher;
using testsupport::MemorySettingsStore;

namespace {

struct Reported {
    uint32_t state, controls, exitCode, checkPoint, waitHint;
    bool operator==(const Reported &o) const {
        return state == o.state && controls == o.controls && exitCode == o.exitCode &&
               checkPoint == o.checkPoint && waitHint == o.waitHint;
    }
};

std::ostream &operator<<(std::ostream &os, const Reported &r) {
    return os << "{state " << r.state << ", controls " << r.controls << ", exit " << r.exitCode
              << ", check point " << r.checkPoint << ", hint " << r.waitHint << "}";
}

std::vector<Reported> reported(MemoryServiceDispatcher &dispatcher) {
    std::vector<Reported> out;
    for (const ServiceStatus &s : dispatcher.reported()) {
        EXPECT_EQ(s.serviceType, sonvane::kServiceOwnProcess);
        out.push_back({s.currentState, s.controlsAccepted, s.exitCode, s.checkPoint, s.waitHint});
    }
    return out;
}

const char kNoAddress[] = "** ERROR ** No IP address set for the hub yet.\n"
                          "            start the executable with  -hub  ipaddress command\n"
                          "            start the executable with  -help  command for more info\n";

constexpr uint32_t kStart = sonvane::kServiceStartPending, kRun = sonvane::kServiceRunning,
                   kStopping = sonvane::kServiceStopPending, kStopped = sonvane::kServiceStopped;

struct ServiceFixture {
    std::string console;
    sonvane::Console out{&console};
    sonvane::Log log{{}, out};
    MemorySettingsStore settings;
    MemoryServiceDispatcher dispatcher;
};

} // namespace

TEST(AppServiceMain, WithoutAnAddressTheServiceStopsWithExitCode13) {
    ServiceFixture f;
    sonvane::SonvaneService service(f.dispatcher, f.log, f.settings);
    service.serviceMain();
    EXPECT_EQ(reported(f.dispatcher),
              (std::vector<Reported>{
                  {kStart, 0, 0, 1, 3000}, {kRun, 1, 0, 0, 0}, {kStopped, 1, 13, 0, 0}}));
    EXPECT_NE(f.console.find("Running in service mode.\n** ERROR ** No IP address"),
              std::string::npos);
}

TEST(AppServiceMain, ConcurrentStopRequestEndsTheRunLoop) {
    ServiceFixture f;
    f.settings.value = "127.0.0.5";
    sonvane::SonvaneService service(f.dispatcher, f.log, f.settings);
    std::thread serviceThread([&] { service.serviceMain(); });
    ASSERT_TRUE(f.dispatcher.waitForState(kRun, 10000));
    // Controls that are not a stop are ignored without a report.
    f.dispatcher.sendControl(4);
    f.dispatcher.sendControl(sonvane::kServiceControlStop);
    serviceThread.join();

    std::vector<Reported> got = reported(f.dispatcher);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], (Reported{kStart, 0, 0, 1, 3000}));
    EXPECT_EQ(got[1], (Reported{kRun, 1, 0, 0, 0}));
    // The check point goes on from where the start left it.
    EXPECT_EQ(got[2], (Reported{kStopping, 1, 0, 2, 0}));
    EXPECT_EQ(got[4], (Reported{kStopped, 1, 0, 0, 0}));
    // The handler's second report races the worker's last one; both are valid orders.
    EXPECT_TRUE(got[3] == (Reported{kStopping, 1, 0, 3, 0}) ||
                got[3] == (Reported{kStopped, 1, 0, 0, 0}))
        << got[3];
    // Between the two, the panel controller reports on its own.
    size_t started =
        f.console.find("Running in service mode.\nHub ip address is set to 127.0.0.5\n");
    ASSERT_NE(started, std::string::npos);
    EXPECT_NE(f.console.find("Stopping execution\n", started), std::string::npos);
}

TEST(AppServiceMain, HandlerRegistrationFailureIsReportedUnderTheEventSource) {
    ServiceFixture f;
    f.dispatcher.registerFailure = 1063;
    sonvane::SonvaneService service(f.dispatcher, f.log, f.settings);
    service.serviceMain();
    EXPECT_TRUE(f.dispatcher.reported().empty());
    EXPECT_EQ(f.dispatcher.events,
              (std::vector<std::string>{"RegisterServiceCtrlHandler failed with 1063"}));
}

TEST(AppServiceMain, FailureReportIsCutToEightyCharacters) {
    std::string report = sonvane::failureReport(std::string(100, 'x').c_str(), 5);
    EXPECT_EQ(report, std::string(79, 'x'));
    EXPECT_EQ(sonvane::failureReport("StartServiceCtrlDispatcher", 1063),
              "StartServiceCtrlDispatcher failed with 1063");
}

TEST(AppRunModes, WithoutAnAddressTheConsoleRunEnds) {
    ServiceFixture f;
    f.dispatcher.startedByManager = false;
    EXPECT_EQ(sonvane::runPanel(f.log, f.settings, f.dispatcher), 0);
    EXPECT_EQ(f.console, std::string("Log file is \nRunning in command line mode.\n") + kNoAddress);
    EXPECT_TRUE(f.dispatcher.events.empty());
}

TEST(AppRunModes, WithoutAnAddressTheServiceStillConnectsAndStopsWithExitCode13) {
    ServiceFixture f;
    EXPECT_EQ(sonvane::runPanel(f.log, f.settings, f.dispatcher), 0);
    EXPECT_EQ(f.console, std::string("Log file is \nRunning in command line mode.\n") + kNoAddress +
                             "Log file is \nRunning in service mode.\n" + kNoAddress);
    EXPECT_EQ(reported(f.dispatcher).back(), (Reported{kStopped, 1, 13, 0, 0}));
}

TEST(AppRunModes, StartedByTheManagerTheRunIsTheService) {
    ServiceFixture f;
    f.settings.value = "127.0.0.5";
    std::thread stopper([&] {
        if (f.dispatcher.waitForState(kRun, 10000))
            f.dispatcher.sendControl(sonvane::kServiceControlStop);
    });
    EXPECT_EQ(sonvane::runPanel(f.log, f.settings, f.dispatcher), 0);
    stopper.join();
    EXPECT_NE(f.console.find("Running in command line mode.\nHub ip address is set to "
                             "127.0.0.5\nLog file is \nRunning in service mode.\n"),
              std::string::npos);
    EXPECT_EQ(reported(f.dispatcher).back(), (Reported{kStopped, 1, 0, 0, 0}));
}
