// The operating system's secure random source, for Digest nonces.
#pragma once

#include <cstddef>
#include <string>

namespace vhub {

bool secureRandom(void *buffer, size_t length);
// length random bytes as lower-case hexadecimal.
std::string randomHex(size_t length);

} // namespace vhub
