#include "app/service_control.h"

#include <algorithm>

namespace sonvane {

namespace {

constexpr uint32_t kStopLimitMs = 30000;

} // namespace

uint32_t pollInterval(uint32_t waitHint) {
    return std::clamp<uint32_t>(waitHint / 10, 1000, 10000);
}

void ServiceControl::installService() {
    uint32_t error = 0;
    ServiceIdentity identity{kServiceName, kServiceName, kServiceDescription, {}};
    if (!manager_.programPath(identity.program, error)) {
        console_.printLastError("Cannot install service", error);
        return;
    }
    auto connection = manager_.connect(error);
    if (!connection) {
        console_.printLastError("OpenSCManager failed", error);
        return;
    }
    auto service = connection->createService(identity, error);
    if (!service) {
        console_.printLastError("CreateService failed", error);
        return;
    }
    service->setDescription(identity.description, error);
    console_.printLine("Service installed successfully\n");
}

void ServiceControl::uninstallService() {
    uint32_t error = 0;
    auto connection = manager_.connect(error);
    if (!connection) {
        console_.printLastError("OpenSCManager failed ", error);
        return;
    }
    auto service = connection->openService(kServiceName, ServiceAccess::Delete, error);
    if (!service) {
        console_.printLastError("OpenService failed", error);
        return;
    }
    if (service->remove(error))
        console_.printLine("Service deleted successfully");
    else
        console_.printLastError("DeleteService failed", error);
}

void ServiceControl::startService() {
    uint32_t error = 0;
    auto connection = manager_.connect(error);
    if (!connection) {
        console_.printLastError("OpenSCManager failed", error);
        return;
    }
    auto service = connection->openService(kServiceName, ServiceAccess::All, error);
    if (!service) {
        console_.printLastError("OpenService failed", error);
        return;
    }
    ServiceStatus status;
    if (!service->query(status, error)) {
        console_.printLastError("QueryServiceStatusEx failed\n", error);
        return;
    }
    if (status.currentState != kServiceStopped && status.currentState != kServiceStopPending) {
        console_.printLine("Cannot start the service because it is already running");
        return;
    }

    // The time without progress counts from the last check point that grew, not from the
    // last poll: measured per poll it never exceeds the hint, and a hung stop would be
    // waited for without end.
    uint32_t since = manager_.tickCount();
    uint32_t checkPoint = status.checkPoint;
    while (status.currentState == kServiceStopPending) {
        manager_.sleep(pollInterval(status.waitHint));
        if (!service->query(status, error)) {
            console_.printLastError("QueryServiceStatusEx failed", error);
            return;
        }
        // A stopped service reports neither progress nor a hint; that is no time-out.
        if (status.currentState != kServiceStopPending) break;
        if (status.checkPoint > checkPoint) {
            since = manager_.tickCount();
            checkPoint = status.checkPoint;
        } else if (manager_.tickCount() - since > status.waitHint) {
            console_.printLine("Timeout waiting for service to stop");
            return;
        }
    }

    if (!service->start(error)) {
        console_.printLastError("StartService failed", error);
        return;
    }
    console_.printLine("Service start pending...");

    if (!service->query(status, error)) {
        console_.printLastError("QueryServiceStatusEx failed", error);
        return;
    }
    since = manager_.tickCount();
    checkPoint = status.checkPoint;
    while (status.currentState == kServiceStartPending) {
        manager_.sleep(pollInterval(status.waitHint));
        if (!service->query(status, error)) {
            console_.printLastError("QueryServiceStatusEx failed", error);
            break;
        }
        if (status.checkPoint > checkPoint) {
            since = manager_.tickCount();
            checkPoint = status.checkPoint;
        } else if (manager_.tickCount() - since > status.waitHint) {
            break;
        }
    }

    if (status.currentState == kServiceRunning) {
        console_.printLine("Service started successfully.");
        return;
    }
    console_.printLine("Service not started. ");
    console_.printLine("  Current State:" + std::to_string(status.currentState));
    console_.printLine("  Exit Code:" + std::to_string(status.exitCode));
    console_.printLine("  Check Point:" + std::to_string(status.checkPoint));
    console_.printLine("  Wait Hint: " + std::to_string(status.waitHint));
}

void ServiceControl::stopService() {
    uint32_t entry = manager_.tickCount();
    uint32_t error = 0;
    auto connection = manager_.connect(error);
    if (!connection) {
        console_.printLastError("OpenSCManager failed", error);
        return;
    }
    auto service = connection->openService(kServiceName, ServiceAccess::StopAndQuery, error);
    if (!service) {
        console_.printLastError("OpenService failed", error);
        return;
    }
    ServiceStatus status;
    if (!service->query(status, error)) {
        console_.printLastError("QueryServiceStatusEx failed", error);
        return;
    }
    if (status.currentState == kServiceStopped) {
        console_.printLine("Service is already stopped");
        return;
    }

    while (status.currentState == kServiceStopPending) {
        console_.printLine("Service stop pending...");
        manager_.sleep(pollInterval(status.waitHint));
        if (!service->query(status, error)) {
            console_.printLastError("QueryServiceStatusEx failed", error);
            return;
        }
        if (status.currentState == kServiceStopped) {
            console_.printLine("Service stopped successfully.");
            return;
        }
        if (manager_.tickCount() - entry > kStopLimitMs) {
            console_.printLine("Service stop timed out.");
            return;
        }
    }

    if (!service->stop(status, error)) {
        console_.printLastError("ControlService failed", error);
        return;
    }
    while (status.currentState != kServiceStopped) {
        manager_.sleep(status.waitHint);
        if (!service->query(status, error)) {
            console_.printLastError("QueryServiceStatusEx failed", error);
            return;
        }
        if (status.currentState == kServiceStopped) break;
        if (manager_.tickCount() - entry > kStopLimitMs) {
            console_.printLine("Wait timed out");
            return;
        }
    }
    console_.printLine("Service stopped successfully");
}

} // namespace sonvane
