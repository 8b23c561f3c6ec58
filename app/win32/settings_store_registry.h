// The hub address on Windows: the REG_SZ value "address" under
// HKEY_LOCAL_MACHINE\Software\Tarnwick\<product>, in the 64-bit view.
#pragma once

#include "app/settings_store.h"

#include <string>

namespace sonvane {

class RegistrySettingsStore : public SettingsStore {
  public:
    // The product key is "Tarn-Sonvane"; tests give a key of their own.
    explicit RegistrySettingsStore(std::wstring productKey = L"Tarn-Sonvane")
        : productKey_(std::move(productKey)) {}

    bool readAddress(std::string &address) override;
    bool writeAddress(const std::string &address, Failure &failure) override;

  private:
    std::wstring productKey_;
};

} // namespace sonvane
