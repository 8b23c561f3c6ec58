// The command line of tarn-virtualhub.
#pragma once

#include "hub.h"
#include "wsserver.h"

#include <string>

namespace vhub {

struct Options {
    HubConfig hub;
    WsServerConfig ws;
    int port = 4444;
    int controlPort = -1;
    std::string controlSocket;
    std::string readyFile;
    std::string user, passwordFile, adminPasswordFile;
    std::string subdomain;
    int keepAliveMs = 3000;
    int maxConnections = 128;
    // -1: when stdin and stdout are terminals.
    int terminalUi = -1;
    std::string pngPath = "tarn-virtualhub-screen.png";
    bool help = false;
};

// False with a message in error for a bad command line.
bool parseOptions(int argc, char **argv, Options &options, std::string &error);
std::string helpText();

} // namespace vhub
