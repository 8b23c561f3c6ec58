// The service manager on Linux: systemd. The sound server runs per user, so Sonvane is a user
// service installed for all users: the unit lives in <root>/etc/systemd/user, installing
// enables it globally, and start, stop and queries act on the calling user's manager.
#pragma once

#include "app/service_manager.h"

#include <string>

namespace sonvane {

class SystemdServiceManager : public ServiceManager {
  public:
    explicit SystemdServiceManager(std::string root) : root_(std::move(root)) {}

    std::string unitFolder() const { return root_ + "/etc/systemd/user"; }
    bool programPath(std::filesystem::path &path, uint32_t &error) override;
    std::unique_ptr<ServiceManagerConnection> connect(uint32_t &error) override;
    uint32_t tickCount() override;
    void sleep(uint32_t ms) override;

  private:
    std::string root_;
};

} // namespace sonvane
