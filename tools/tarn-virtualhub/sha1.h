// SHA-1, for the WebSocket accept value and the link's authentication proofs.
#pragma once

#include <string>

namespace vhub {

// The 20-byte digest.
std::string sha1(const std::string &data);

} // namespace vhub
