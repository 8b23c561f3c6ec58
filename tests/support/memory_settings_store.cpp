/*
 * Keeps the address in one optional string, which reads and writes use directly unless the test
 * has set readFails or writeFailure.
 */
#include "tests/support/memory_settings_store.h"

namespace testsupport {

bool MemorySettingsStore::readAddress(std::string &address) {
    address.clear();
    if (readFails || !value) return false;
    address = *value;
    return true;
}

bool MemorySettingsStore::writeAddress(const std::string &address, Failure &failure) {
    ++writes;
    if (writeFailure) {
        failure = *writeFailure;
        return false;
    }
    value = address;
    return true;
}

} // namespace testsupport
