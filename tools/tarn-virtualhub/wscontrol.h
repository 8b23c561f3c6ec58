// The control channel's "ws" commands: the WebSocket links open now, what happened on them,
// and the faults to put on them.
#pragma once

#include <string>
#include <vector>

namespace vhub {

class WsServer;

struct WsControlReply {
    bool ok = true;
    std::string error;
    std::vector<std::string> lines;
};

// words: the command line split at blanks, "ws" first.
WsControlReply wsControlCommand(WsServer &ws, const std::vector<std::string> &words);

// The command list, for --help and the "help" command.
const char *wsControlHelp();

} // namespace vhub
