// The hub address on Linux: the file <root>/etc/Tarnwick/Tarn-Sonvane/address holding the
// address bytes as typed, with no terminator and no line feed.
#pragma once

#include "app/settings_store.h"

#include <string>

namespace sonvane {

class FileSettingsStore : public SettingsStore {
  public:
    explicit FileSettingsStore(std::string root) : root_(std::move(root)) {}

    std::string filePath() const;
    bool readAddress(std::string &address) override;
    bool writeAddress(const std::string &address, Failure &failure) override;

  private:
    std::string root_;
};

} // namespace sonvane
