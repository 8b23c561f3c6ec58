// Carries a WebSocket link over its connection until either side ends it.
#pragma once

#include <functional>
#include <string>

namespace vhub {

class WsLink;

// fd: the upgraded connection; early: bytes the client sent right after its upgrade request.
// mustStop: polled; true ends the link at once (server stopping, hub powered off). Returns
// true when the link ended with a closing handshake rather than abruptly.
bool runWsConnection(int fd, WsLink &link, const std::string &early,
                     const std::function<bool()> &mustStop);

} // namespace vhub
