// The machine-wide store of the hub address: the registry on Windows, a file on Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sonvane {

class SettingsStore {
  public:
    // The levels a write goes through, named after the registry's: the "Software" root, the
    // "Tarnwick" and "Tarn-Sonvane" levels, the "address" value.
    enum class Step { OpenRoot, CreateVendor, CreateProduct, WriteValue };
    struct Failure {
        Step step = Step::OpenRoot;
        int32_t code = 0;
        // The caller lacks the rights to change the machine's settings.
        bool accessDenied = false;
    };

    virtual ~SettingsStore() = default;
    // False when no usable text is stored: missing, unreadable, over-long or not text.
    virtual bool readAddress(std::string &address) = 0;
    // Replaces the stored address; on failure the previous value is kept.
    virtual bool writeAddress(const std::string &address, Failure &failure) = 0;
};

std::unique_ptr<SettingsStore> makeSystemSettingsStore();

} // namespace sonvane
