/*
 * Runs the hub's HTTP side: one accept thread, plus a detached thread for each accepted connection
 * that parses requests, checks access, lets the handler answer and sends the reply. A connection
 * can leave that request loop for good by becoming a notification stream or a WebSocket link.
 * listen() must succeed before run(), and stop() joins the accept thread before it waits for the
 * connections. connections_ is shared under mutex_, and a change of hub power or boot count ends
 * connections that were opened before it.
 */
#include "httpserver.h"

#include "clock.h"
#include "digest.h"
#include "hub.h"
#include "hubreply.h"
#include "notificationlog.h"
#include "posix/net.h"
#include "recorder.h"
#include "requesthandler.h"
#include "traffic.h"
#include "wsconnection.h"
#include "wshandshake.h"
#include "wslink.h"
#include "wsserver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vhub {

namespace {

const int kSendTimeoutMs = 10000;
const size_t kHeadRecorded = 4096;

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

HttpServer::HttpServer(Hub &hub, RequestHandler &handler, DigestAuth *auth, NotificationLog &log,
                       Recorder &recorder, Traffic &traffic, HttpServerConfig config, WsServer *ws)
    : hub_(hub), handler_(handler), auth_(auth), log_(log), recorder_(recorder), traffic_(traffic),
      config_(std::move(config)), ws_(ws) {}

HttpServer::~HttpServer() {
    stop();
}

// Binding is separate from run() so that a failure can be reported and port_ is known before any
// thread starts. acceptLoop later reuses port_, which keeps the same port even when the configured
// one was 0.
bool HttpServer::listen(std::string &error) {
    listenFd_ = listenTcp(config_.address, config_.port, error);
    if (listenFd_ < 0) return false;
    port_ = boundPort(listenFd_);
    return true;
}

void HttpServer::run() {
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void HttpServer::stop() {
    // The exchange lets only the first call do the work, so the destructor may follow an explicit
    // stop().
    if (stopping_.exchange(true)) return;
    if (acceptThread_.joinable()) acceptThread_.join();
    closeAllConnections();
    std::unique_lock<std::mutex> lock(mutex_);
    // The connection threads are detached and cannot be joined; an empty connections_ shows that
    // they are done with this object's state. The wait is bounded at five seconds.
    idle_.wait_for(lock, std::chrono::seconds(5), [this] { return connections_.empty(); });
}

// Only shuts the sockets down, which wakes their threads. Each thread still closes its own
// descriptor and removes its own entry.
void HttpServer::closeAllConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &c : connections_) shutdownSocket(c.second);
}

// boot is the boot count seen when the connection began, so a reboot ends the connection even if
// the hub is already on again when this is checked.
bool HttpServer::mustClose(uint64_t boot) const {
    return stopping_ || hub_.off() || hub_.bootCount() != boot;
}

void HttpServer::acceptLoop() {
    while (!stopping_) {
        if (hub_.off()) {
            // A hub without power neither listens nor keeps connections.
            if (listenFd_ >= 0) {
                closeSocket(listenFd_);
                listenFd_ = -1;
                closeAllConnections();
            }
            pause(20);
            continue;
        }
        if (listenFd_ < 0) {
            std::string error;
            // Reached when the power is back. Failure is not final: the loop tries again after 50
            // ms.
            listenFd_ = listenTcp(config_.address, port_, error);
            if (listenFd_ < 0) {
                pause(50);
                continue;
            }
        }
        // The short timeout brings the loop back to check stopping_ and the hub's power even when
        // nobody connects.
        if (waitReadable(listenFd_, 100) != 1) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The id is taken before the limit is checked, so a connection turned away below also uses
        // up a number.
        uint64_t id = recorder_.connectionAccepted();
        std::lock_guard<std::mutex> lock(mutex_);
        if ((int)connections_.size() >= config_.maxConnections) {
            closeSocket(fd);
            continue;
        }
        // Registered before the thread starts, under the lock the thread needs to erase the entry,
        // so the erase cannot come first.
        connections_[id] = fd;
        std::thread([this, fd, id] {
            recorder_.connectionOpened();
            serve(fd, id);
            recorder_.connectionClosed();
            std::lock_guard<std::mutex> done(mutex_);
            connections_.erase(id);
            idle_.notify_all();
        }).detach();
    }
    if (listenFd_ >= 0) closeSocket(listenFd_);
    listenFd_ = -1;
}

void HttpServer::serve(int fd, uint64_t id) {
    const uint64_t boot = hub_.bootCount();
    // A snapshot of the drop counter for ordinary connections; any later change means that this
    // connection has to go.
    const uint64_t drops = traffic_.drops(false);
    std::string buffer;
    bool peerClosed = false;
    int64_t idleSince = nowMs(), requestSince = 0;
    bool graceful = true;
    while (true) {
        if (mustClose(boot) || traffic_.drops(false) != drops) {
            // A forced end closes the socket at once, without the drain that closeGracefully gives
            // the peer.
            graceful = false;
            break;
        }
        HttpRequest request;
        int status = 0;
        std::string reason;
        ParseResult parsed =
            parseRequest(buffer, peerClosed, config_.limits, request, status, reason);
        if (parsed == ParseResult::Failed) {
            HubReply reply;
            reply.status = status;
            reply.contentType = "text/plain";
            reply.body = reason + "\n";
            sendAll(fd, frameReply(reply, true, false), kSendTimeoutMs);
            RecordedRequest rec;
            rec.timeMs = nowMs();
            rec.connection = id;
            // Parsing failed, so the recorded line comes from the raw buffer: its first line, cut
            // to 256 bytes.
            rec.requestLine = buffer.substr(0, buffer.find("\r\n")).substr(0, 256);
            rec.status = status;
            recorder_.request(std::move(rec));
            break;
        }
        if (parsed == ParseResult::NeedMore) {
            // The parser has already been told that the peer closed and still wants more, so the
            // request can never be completed.
            if (peerClosed) break;
            int64_t now = nowMs();
            // Two clocks apply. An empty buffer is measured against the idle timeout since the
            // last reply; once bytes of a request are there, the request timeout runs from the
            // first pass that saw them incomplete.
            if (buffer.empty() && now - idleSince > config_.idleTimeoutMs) break;
            if (!buffer.empty()) {
                if (!requestSince) requestSince = now;
                if (now - requestSince > config_.requestTimeoutMs) {
                    HubReply reply;
                    reply.status = 408;
                    reply.contentType = "text/plain";
                    sendAll(fd, frameReply(reply, true, false), kSendTimeoutMs);
                    break;
                }
            }
            int ready = waitReadable(fd, 200);
            if (ready < 0) break;
            if (ready == 1) {
                long n = receiveSome(fd, buffer, 64 * 1024);
                // Not an immediate exit: the next pass lets the parser judge what is buffered,
                // knowing that no more will come.
                if (n == 0) peerClosed = true;
            }
            continue;
        }
        // The request is complete, so the next one on this connection gets a fresh request
        // timeout.
        requestSince = 0;
        while (traffic_.stalled(false, nowMs()) && !mustClose(boot)) pause(20);

        RecordedRequest rec;
        rec.timeMs = nowMs();
        rec.connection = id;
        rec.requestLine = request.requestLine;
        rec.head = request.head.substr(0, kHeadRecorded);
        rec.bodyBytes = request.body.size();
        rec.keepAlive = request.keepAlive();

        if (ws_ && ws_->config().enabled && !request.header("Upgrade").empty()) {
            // The link authenticates inside its own sub-protocol, not with Digest.
            graceful = upgrade(fd, request, buffer, boot, rec);
            break;
        }

        HubRequest hubRequest{request.method, request.target, request.header("Content-Type"),
                              request.body};
        Access access = handler_.access(hubRequest);
        HubReply reply;
        std::string extra;
        bool versioned = !request.version.empty();
        // Without an auth_ object each request goes straight to the handler. A failed check
        // answers 401 with a challenge, and as that is not a 200 the connection closes after it.
        if (auth_ && auth_->required(access) &&
            !auth_->check(request.method, request.target, request.header("Authorization"),
                          access)) {
            reply.status = 401;
            reply.contentType = "text/plain";
            reply.body = "authorization required\n";
            extra = auth_->challenge();
        } else {
            // The hub's mutex covers both the power check and the handling, so the handler works
            // on hub state under the lock. If the hub is off, the connection ends with no reply
            // and no record.
            std::lock_guard<std::mutex> lock(hub_.mutex());
            if (hub_.off()) break;
            reply = handler_.handle(hubRequest, nowMs());
        }
        rec.status = reply.status;
        // Recorded before anything is sent, so the entry exists by the time the client sees its
        // reply.
        recorder_.request(std::move(rec));
        if (reply.notificationStream && reply.status == 200) {
            // stream() keeps the connection until it ends, so no further request is read from it.
            stream(fd, reply, boot);
            graceful = false;
            break;
        }
        // Any status other than 200 ends the connection, even if the client asked to keep it
        // alive.
        bool keep = request.keepAlive() && reply.status == 200;
        if (!sendAll(fd, frameReply(reply, versioned, keep, extra), kSendTimeoutMs)) break;
        if (!keep) break;
        idleSince = nowMs();
    }
    if (graceful)
        closeGracefully(fd);
    else
        closeSocket(fd);
}

// Returns whether serve() should close gracefully: true after a refusal has been sent, so that the
// peer can read it, false when the 101 reply could not be sent, and otherwise what runWsConnection
// reports. rec is moved from, so its connection id is copied first.
bool HttpServer::upgrade(int fd, const HttpRequest &request, const std::string &early,
                         uint64_t boot, RecordedRequest &rec) {
    const uint64_t connection = rec.connection;
    std::string key, reason, extra;
    int status = 0, forced = 0;
    const UpgradeMode mode = ws_->upgradeMode(forced);
    bool refused = true;
    if (!checkUpgrade(request, handler_.localPath(request.target), key, status, reason, extra)) {
        reason += "\n";
    } else if (mode == UpgradeMode::Status) {
        status = forced;
        reason = "upgrade refused on request\n";
    } else {
        refused = false;
    }
    rec.status = refused ? status : 101;
    recorder_.request(std::move(rec));
    if (refused) {
        HubReply reply;
        reply.status = status;
        reply.contentType = "text/plain";
        reply.body = reason;
        sendAll(fd, frameReply(reply, true, false, extra), kSendTimeoutMs);
        return true;
    }
    if (!sendAll(fd, upgradeReply(key, mode), kSendTimeoutMs)) return false;
    std::unique_ptr<WsLink> link = ws_->openLink(connection);
    bool graceful = runWsConnection(fd, *link, early, [this, boot] { return mustClose(boot); });
    // The link is closed in ws_ however the connection ended, while link still owns the object
    // whose id is needed.
    ws_->closeLink(link->id());
    return graceful;
}

// Sends notification lines until the peer leaves, a send fails, the log restarts, or the hub or a
// drop ends it. The cursor marks this client's place in the log, and pending collects lines that
// have not been sent yet.
void HttpServer::stream(int fd, const HubReply &reply, uint64_t boot) {
    const uint64_t drops = traffic_.drops(true);
    NotificationLog::Cursor cursor;
    std::string start = log_.open(reply.resume ? &reply.resumeFrom : nullptr, cursor);
    // There is no Content-Length: the body is open-ended and finishes when the connection closes.
    std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    if (!sendAll(fd, header + start, kSendTimeoutMs)) return;
    int64_t lastSend = nowMs();
    std::string ignored, pending;
    while (!mustClose(boot) && traffic_.drops(true) == drops) {
        // Nothing the client sends is used. It is read so that a closed peer is noticed and the
        // input does not pile up.
        if (waitReadable(fd, 0) == 1) {
            ignored.clear();
            if (receiveSome(fd, ignored, 4096) == 0) return;
        }
        bool restarted = false;
        // This wait of up to 100 ms also paces the loop, since the socket check above does not
        // block.
        pending += log_.waitForLines(cursor, 100, &restarted);
        if (restarted) return;
        // A stalled stream holds back its lines, keep-alives included, until the stall ends.
        int64_t now = nowMs();
        if (traffic_.stalled(true, now)) continue;
        // With keepAliveMs at 3000 and the last send at 10000, a quiet pass at 12999 sends nothing
        // and one at 13000 sends a lone newline.
        if (pending.empty() && now - lastSend < config_.keepAliveMs) continue;
        if (pending.empty()) pending = "\n";
        if (!sendAll(fd, pending, kSendTimeoutMs)) return;
        pending.clear();
        lastSend = now;
    }
}

} // namespace vhub
