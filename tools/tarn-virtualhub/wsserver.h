// The hub's WebSocket side as a whole: its settings, the links open now, what happened on
// them (for tests to read back), and the faults a test asks it to put on them.
#pragma once

#include "digest.h"
#include "wshandshake.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vhub {

class Hub;
class RequestHandler;
class NotificationLog;
class Recorder;
class Traffic;
class WsLink;

struct WsServerConfig {
    // Off: upgrade requests are served as plain HTTP requests, as by a hub without WebSocket.
    bool enabled = true;
    // Sub-protocol version announced; 2 and above acknowledge uploads for flow control.
    int version = 2;
    // Receive window announced (0: the client keeps its own).
    uint16_t window = 8192;
    // Line feeds sent on an idle notification stream.
    int keepAliveMs = 3000;
    // A client that does not authenticate within this is closed.
    int authTimeoutMs = 10000;
};

// Something a test asks the hub to do on a link.
struct WsFault {
    enum class Kind {
        Error,        // send META_ERROR with code, then close
        BadSignature, // the next asynchronous reply ends with a wrong signature
        Stray,        // a message of type on channel, for no request
        Close,        // a close frame with code
        Drop,         // end the TCP connection without a close frame
        Send,         // a binary message with bytes as payload
        Raw           // bytes written to the connection as they are
    };
    Kind kind = Kind::Drop;
    int code = 0;
    int channel = 0;
    int type = 0;
    std::string bytes;
};

// What a link and the control side share, under its own lock.
struct WsLinkShared {
    std::mutex mutex;
    std::deque<WsFault> faults;
    std::string state = "authenticating";
    std::string user = "-";
    bool write = false;
};

class WsServer {
  public:
    WsServer(Hub &hub, RequestHandler &handler, NotificationLog &log, Recorder &recorder,
             Traffic &traffic, Credentials credentials, WsServerConfig config);
    ~WsServer();

    const WsServerConfig &config() const { return config_; }
    Hub &hub() { return hub_; }
    RequestHandler &handler() { return handler_; }
    NotificationLog &log() { return log_; }
    Recorder &recorder() { return recorder_; }
    Traffic &traffic() { return traffic_; }
    const Credentials &credentials() const { return credentials_; }

    // The handshake fault in force; status is the one to answer with for Status.
    UpgradeMode upgradeMode(int &status) const;
    void setUpgradeMode(UpgradeMode mode, int status = 0);

    // A link for an upgraded connection; it leaves the registry when it goes.
    std::unique_ptr<WsLink> openLink(uint64_t connection);
    void closeLink(uint64_t id);

    void event(uint64_t link, const std::string &text);
    // "<ms> <link> <text>", oldest first.
    std::vector<std::string> events() const;
    void clearEvents();
    // "<link> <state> <write 0|1> <user>"
    std::vector<std::string> links() const;
    // Queues the fault on the given link, or on every authenticated one (link 0); the count
    // of links reached.
    int post(const WsFault &fault, uint64_t link);

  private:
    Hub &hub_;
    RequestHandler &handler_;
    NotificationLog &log_;
    Recorder &recorder_;
    Traffic &traffic_;
    Credentials credentials_;
    WsServerConfig config_;
    mutable std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<WsLinkShared>> links_;
    uint64_t nextLink_ = 0;
    std::deque<std::string> events_;
    UpgradeMode upgradeMode_ = UpgradeMode::Normal;
    int upgradeStatus_ = 0;
};

} // namespace vhub
