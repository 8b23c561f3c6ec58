// The hub's HTTP side: accepts connections, reads requests, checks credentials, answers
// through the request handler, streams "not.byn" to its subscribers, and hands upgrade
// requests to the WebSocket side.
#pragma once

#include "httprequest.h"
#include "hubreply.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vhub {

class Hub;
class RequestHandler;
class DigestAuth;
class NotificationLog;
class Recorder;
class Traffic;
class WsServer;
struct RecordedRequest;

struct HttpServerConfig {
    std::string address = "127.0.0.1";
    int port = 4444;
    int maxConnections = 128;
    // Line feeds sent on an idle notification stream.
    int keepAliveMs = 3000;
    // An idle connection is closed after this; a started request must be complete sooner.
    int idleTimeoutMs = 60000;
    int requestTimeoutMs = 10000;
    RequestLimits limits;
};

class HttpServer {
  public:
    // ws: the WebSocket side that takes upgrade requests; null or disabled: they are served
    // as plain requests.
    HttpServer(Hub &hub, RequestHandler &handler, DigestAuth *auth, NotificationLog &log,
               Recorder &recorder, Traffic &traffic, HttpServerConfig config,
               WsServer *ws = nullptr);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds the listening socket (so that the port in use is known), then serves.
    bool listen(std::string &error);
    void run();
    int port() const { return port_; }
    void stop();

  private:
    void acceptLoop();
    void serve(int fd, uint64_t id);
    void stream(int fd, const HubReply &reply, uint64_t boot);
    // Answers an upgrade request and, once upgraded, carries the link; false when the
    // connection must close abruptly.
    bool upgrade(int fd, const HttpRequest &request, const std::string &early, uint64_t boot,
                 RecordedRequest &rec);
    bool mustClose(uint64_t boot) const;
    void closeAllConnections();

    Hub &hub_;
    RequestHandler &handler_;
    DigestAuth *auth_;
    NotificationLog &log_;
    Recorder &recorder_;
    Traffic &traffic_;
    HttpServerConfig config_;
    WsServer *ws_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::map<uint64_t, int> connections_;
};

} // namespace vhub
