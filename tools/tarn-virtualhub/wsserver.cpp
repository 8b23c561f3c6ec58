/*
 * Keeps what the links have in common: the handshake fault, the event log and a table of open
 * links. openLink registers a WsLinkShared that the new WsLink also holds; through it links reads
 * a link's state and post hands it faults, without touching the WsLink itself. mutex_ guards the
 * table, the log and the upgrade mode.
 */
#include "wsserver.h"

#include "clock.h"
#include "wslink.h"

namespace vhub {

namespace {
const size_t kEventsKept = 2000;
}

WsServer::WsServer(Hub &hub, RequestHandler &handler, NotificationLog &log, Recorder &recorder,
                   Traffic &traffic, Credentials credentials, WsServerConfig config)
    : hub_(hub), handler_(handler), log_(log), recorder_(recorder), traffic_(traffic),
      credentials_(std::move(credentials)), config_(config) {}

WsServer::~WsServer() = default;

// Mode and status are read under one lock, so they belong to the same setUpgradeMode call.
UpgradeMode WsServer::upgradeMode(int &status) const {
    std::lock_guard<std::mutex> lock(mutex_);
    status = upgradeStatus_;
    return upgradeMode_;
}

void WsServer::setUpgradeMode(UpgradeMode mode, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    upgradeMode_ = mode;
    upgradeStatus_ = status;
}

std::unique_ptr<WsLink> WsServer::openLink(uint64_t connection) {
    auto shared = std::make_shared<WsLinkShared>();
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = ++nextLink_;
        links_[id] = shared;
    }
    // event locks mutex_ itself, so it must be called after the block above has released it.
    event(id, "open connection " + std::to_string(connection));
    return std::make_unique<WsLink>(*this, id, connection, shared);
}

void WsServer::closeLink(uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        links_.erase(id);
    }
    event(id, "ended");
}

void WsServer::event(uint64_t link, const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::to_string(nowMs()) + " " + std::to_string(link) + " " + text);
    // The oldest event makes room once there are more than 2000.
    if (events_.size() > kEventsKept) events_.pop_front();
}

std::vector<std::string> WsServer::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {events_.begin(), events_.end()};
}

void WsServer::clearEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

std::vector<std::string> WsServer::links() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto &l : links_) {
        // The server's mutex is taken first, then the link's, as in post; the reverse order
        // elsewhere could deadlock.
        std::lock_guard<std::mutex> linkLock(l.second->mutex);
        out.push_back(std::to_string(l.first) + " " + l.second->state + " " +
                      (l.second->write ? "1 " : "0 ") + l.second->user);
    }
    return out;
}

// Only queues the fault; the link applies it in its next tick or receive while ready. Returns how
// many links got it, 0 when none matched. Link 0 stands for all ready links, while a link named by
// its id gets the fault in any state.
int WsServer::post(const WsFault &fault, uint64_t link) {
    std::lock_guard<std::mutex> lock(mutex_);
    int reached = 0;
    for (const auto &l : links_) {
        if (link && l.first != link) continue;
        std::lock_guard<std::mutex> linkLock(l.second->mutex);
        // Without a link named, faults go where the sub-protocol runs, not to links still
        // authenticating or already closing.
        if (!link && l.second->state != "ready") continue;
        l.second->faults.push_back(fault);
        ++reached;
    }
    return reached;
}

} // namespace vhub
