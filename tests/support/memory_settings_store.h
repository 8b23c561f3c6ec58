// A settings store in memory, for unit tests of the settings logic: it holds one value and
// can be told to fail a read or a given step of a write.
#pragma once

#include "app/settings_store.h"

#include <optional>
#include <string>

namespace testsupport {

class MemorySettingsStore : public sonvane::SettingsStore {
  public:
    bool readAddress(std::string &address) override;
    bool writeAddress(const std::string &address, Failure &failure) override;

    std::optional<std::string> value; // nullopt: nothing stored
    bool readFails = false;
    std::optional<Failure> writeFailure; // the failure the next writes report
    int writes = 0;
};

} // namespace testsupport
