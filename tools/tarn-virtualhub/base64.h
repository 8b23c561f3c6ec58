// Base64 (RFC 4648, with padding), for the WebSocket handshake and the PNG over the control
// channel.
#pragma once

#include <string>

namespace vhub {

std::string base64Encode(const std::string &data);

} // namespace vhub
