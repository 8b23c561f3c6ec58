// tarn-virtualhub: a virtual hub with a virtual Tarn-KnobDeck and Tarn-TinyScreen.
#include "clock.h"
#include "control.h"
#include "controlserver.h"
#include "digest.h"
#include "httpserver.h"
#include "hub.h"
#include "notificationlog.h"
#include "options.h"
#include "recorder.h"
#include "requesthandler.h"
#include "stopsignal.h"
#include "terminalui.h"
#include "traffic.h"
#include "wsserver.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

using namespace vhub;

namespace {

// Takes the first line only and drops the carriage return that a file with Windows line ends
// leaves behind. False means that the file could not be opened.
bool readSecret(const std::string &path, std::string &secret) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, secret);
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return true;
}

// Writes to a temporary name and renames it into place, so that a process waiting for the file
// does not find it half written. The inner block closes the stream, and so flushes it, before the
// rename.
bool writeReadyFile(const std::string &path, int httpPort, int controlPort) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "http=" << httpPort << "\n";
        if (controlPort > 0) out << "control=" << controlPort << "\n";
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

// Exit status 2 stands for bad options or an unreadable password file, 1 for a failure while
// starting up, 0 for help and a normal stop.
int main(int argc, char **argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::cerr << "tarn-virtualhub: " << error << " (see --help)\n";
        return 2;
    }
    if (options.help) {
        std::cout << helpText();
        return 0;
    }
    Credentials credentials;
    credentials.user = options.user;
    if (!options.passwordFile.empty() && !readSecret(options.passwordFile, credentials.password)) {
        std::cerr << "tarn-virtualhub: cannot read " << options.passwordFile << "\n";
        return 2;
    }
    if (!options.adminPasswordFile.empty() &&
        !readSecret(options.adminPasswordFile, credentials.adminPassword)) {
        std::cerr << "tarn-virtualhub: cannot read " << options.adminPasswordFile << "\n";
        return 2;
    }
    installStopSignals();

    HubConfig config = options.hub;
    // The hub is told only whether each password is set; the passwords themselves go to DigestAuth
    // and WsServer.
    config.userPassword = !credentials.password.empty();
    config.adminPassword = !credentials.adminPassword.empty();

    NotificationLog log;
    Recorder recorder;
    Traffic traffic;
    HttpServerConfig http;
    http.address = config.address;
    http.port = options.port;
    http.keepAliveMs = options.keepAliveMs;
    http.maxConnections = options.maxConnections;

    // The port may be chosen by the system and the hub's documents name the one in use, so
    // the listener is bound before the hub is built, and serves once the hub runs.
    std::unique_ptr<DigestAuth> auth;
    // Without any password auth stays empty, and the HTTP server gets a null pointer.
    if (config.userPassword || config.adminPassword)
        auth = std::make_unique<DigestAuth>(config.hub.serial, credentials);
    auto hub = std::make_unique<Hub>(config, log, recorder);
    RequestHandler handler(*hub, options.subdomain);
    WsServerConfig wsConfig = options.ws;
    wsConfig.keepAliveMs = options.keepAliveMs;
    WsServer ws(*hub, handler, log, recorder, traffic, credentials, wsConfig);
    HttpServer server(*hub, handler, auth.get(), log, recorder, traffic, http, &ws);
    if (!server.listen(error)) {
        std::cerr << "tarn-virtualhub: cannot listen on " << config.address << ":" << options.port
                  << ": " << error << "\n";
        return 1;
    }
    {
        // The port is set before start(), under the mutex that the ticker also takes for its work
        // on the hub.
        std::lock_guard<std::mutex> lock(hub->mutex());
        hub->setHttpPort(server.port());
        hub->start(nowMs());
    }
    server.run();

    // The lambda lets the control side end the program the same way as the loops below, through
    // the stop flag.
    Control control(
        *hub, recorder, traffic, log, [] { requestStop(); }, &ws);
    ControlServer controlServer(control);
    // A negative port together with an empty socket path leaves the control channel off.
    if (options.controlPort >= 0 || !options.controlSocket.empty()) {
        if (!controlServer.start(options.controlPort, options.controlSocket, error)) {
            std::cerr << "tarn-virtualhub: control channel: " << error << "\n";
            return 1;
        }
    }
    // Comes after both servers have started, so whoever waits for the file can read ports that are
    // already in use.
    if (!options.readyFile.empty() &&
        !writeReadyFile(options.readyFile, server.port(), controlServer.port())) {
        std::cerr << "tarn-virtualhub: cannot write " << options.readyFile << "\n";
        return 1;
    }
    std::cout << "tarn-virtualhub: hub " << config.hub.serial << " serving http://"
              << config.address << ":" << server.port() << "/";
    if (wsConfig.enabled) std::cout << " and ws://" << config.address << ":" << server.port();
    if (controlServer.port() > 0) std::cout << ", control on 127.0.0.1:" << controlServer.port();
    if (!options.controlSocket.empty()) std::cout << ", control on " << options.controlSocket;
    // endl flushes, so the line also arrives promptly when the output is a pipe.
    std::cout << std::endl;

    // Drives the hub's time, about every 20 ms. The lock ends with the inner block, before the
    // sleep, so that other threads can reach the hub between ticks.
    std::thread ticker([&] {
        while (!stopRequested()) {
            {
                std::lock_guard<std::mutex> lock(hub->mutex());
                hub->tick(nowMs());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // 1 forces the terminal display, -1 uses it if a terminal is available, and other values run
    // without it.
    bool tui = options.terminalUi == 1 || (options.terminalUi == -1 && terminalAvailable());
    if (tui)
        runTerminalUi(*hub, options.pngPath);
    else
        while (!stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The terminal display may return without a stop request; unless the flag is set here, the
    // ticker would keep looping and join() would wait forever.
    requestStop();
    // The ticker uses the hub by reference, so it must have ended before main() returns and
    // destroys it.
    ticker.join();
    controlServer.stop();
    server.stop();
    return 0;
}
