/*
 * Runs one link as a state machine: received bytes become frames, frames become messages, and
 * messages go to the authentication or to a channel, while everything to send gathers in output_
 * until the carrier takes it. start must come first, since it makes the nonce that the client's
 * proof is checked against. After that receive handles input, and tick handles timeouts, faults,
 * channels and notifications. State, user, write access and queued faults are shared with WsServer
 * through WsLinkShared under its mutex; the other members are used without a lock.
 */
#include "wslink.h"

#include "clock.h"
#include "hub.h"
#include "recorder.h"
#include "requesthandler.h"
#include "securerandom.h"
#include "traffic.h"
#include "wsframe.h"
#include "wsmessages.h"
#include "wsserver.h"

#include <openssl/crypto.h>

namespace vhub {

namespace {

// Messages larger than this are refused; the hub's peers keep no more per message.
const size_t kMaxMessage = 2048;
// One header byte and 124 bytes of data fill a frame of 125 bytes, the most a peer accepts.
const size_t kChunk = 124;
const int kClosingWaitMs = 1000;
const size_t kHeadRecorded = 4096;

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Without a line end find gives npos, so the minimum cuts the text at 256 bytes.
std::string firstLine(const std::string &bytes) {
    return bytes.substr(0, std::min(bytes.find("\r\n"), (size_t)256));
}

} // namespace

WsLink::WsLink(WsServer &server, uint64_t id, uint64_t connection,
               std::shared_ptr<WsLinkShared> shared)
    : server_(server), id_(id), connection_(connection), shared_(std::move(shared)) {
    // These counts are the state at the link's birth. tick compares them with the current ones and
    // drops the link when any has changed.
    boot_ = server_.hub().bootCount();
    streamDrops_ = server_.traffic().drops(true);
    requestDrops_ = server_.traffic().drops(false);
}

WsLink::~WsLink() = default;

void WsLink::event(const std::string &text) {
    server_.event(id_, text);
}

void WsLink::setState(State state) {
    state_ = state;
    // The names follow the order of State, which indexes them. WsServer::post compares with
    // "ready", so that word must stay the same there.
    static const char *names[] = {"authenticating", "ready", "closing", "closed"};
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->state = names[(int)state];
    // write_ is published only here, so authenticate must set it before ready changes the state.
    shared_->write = write_;
}

void WsLink::start(int64_t now) {
    startedAt_ = now;
    // The nonce is what makes each proof single-use: it must not be guessable.
    if (!secureRandom(&nonce_, sizeof nonce_)) {
        event("no secure random source");
        closeWith(wsclose::kPolicy, "no nonce", now);
        return;
    }
    const auto &config = server_.config();
    // Stream header, META kind, version and two window bytes come to 5 bytes, so the nonce stands
    // at offset 5 of the announce.
    const std::string announce =
        metaAnnounce(config.version, config.window, nonce_, server_.hub().config().hub.serial);
    send(announce);
    // The nonce's bytes as they stand in the announce.
    event("announce version " + std::to_string(config.version) + " window " +
          std::to_string(config.window) + " nonce " + hex(announce.substr(5, 4)));
}

// The swap empties output_, so each byte is handed out once.
std::string WsLink::takeOutput() {
    std::string out;
    out.swap(output_);
    return out;
}

bool WsLink::readPaused(int64_t now) const {
    return state_ == State::Ready && server_.traffic().stalled(false, now);
}

// The message goes into a single final frame, so with its header byte it must not exceed 125
// bytes; nothing here splits it.
void WsLink::send(const std::string &message) {
    output_ += serverFrame(wsop::kBinary, message);
}

void WsLink::sendMessage(int type, int channel, const std::string &data) {
    send(wsMessage(type, channel, data));
}

// Only the first call has an effect: later reasons to close are ignored and no second close frame
// goes out. The link then waits in Closing until the client's close frame, the end of the
// connection or the timeout in tick.
void WsLink::closeWith(int code, const std::string &why, int64_t now) {
    if (state_ == State::Closing || state_ == State::Done) return;
    output_ += serverFrame(wsop::kClose, closePayload(code));
    event("close sent " + std::to_string(code) + " " + why);
    closingSince_ = now;
    setState(State::Closing);
}

void WsLink::peerClosed() {
    if (state_ != State::Closing && state_ != State::Done)
        event("connection ended without close frame");
    setState(State::Done);
}

void WsLink::receive(const std::string &bytes, int64_t now) {
    if (state_ == State::Done) return;
    // A fault asked for before these bytes arrived applies to them.
    if (state_ == State::Ready) applyFaults(now);
    input_ += bytes;
    // One call may bring several frames or part of one; an incomplete frame stays in input_ for
    // the next call. The loop goes on while Closing, since the client's close frame may still
    // come.
    while (state_ != State::Done) {
        WsFrame f;
        int code = 0;
        std::string reason;
        FrameResult r = takeClientFrame(input_, f, code, reason);
        if (r == FrameResult::NeedMore) break;
        if (r == FrameResult::Refused) {
            event("refused " + reason);
            // After a refused frame there is no reliable place to find the next one, so the rest
            // of the input goes too.
            input_.clear();
            // The hub's close frame is already out, so there is nothing left to send or wait for.
            if (state_ == State::Closing)
                setState(State::Done);
            else
                closeWith(code, reason, now);
            break;
        }
        frame(f.opcode, f.fin, f.payload, now);
    }
    if (state_ != State::Ready) return;
    for (WsChannel &c : channels_) c.settle(now, *this);
    // Acknowledgements drive the flow control that version 2 brought; version 1 clients
    // expect none.
    if (version_ < 2) return;
    // This comes after all frames of the call, so a channel gets at most one acknowledgement per
    // call, however many frames it received.
    for (size_t i = 0; i < channels_.size(); ++i) {
        uint32_t count;
        if (!channels_[i].ackDue(count)) continue;
        send(metaAck((int)i, count));
    }
}

// Control frames are answered at once and leave message_ alone, so they may come between the
// fragments of a message. Binary and continuation frames leave the switch and are joined below;
// fragmented_ is true from the first frame of a message until its final one.
void WsLink::frame(int opcode, bool fin, const std::string &payload, int64_t now) {
    switch (opcode) {
    case wsop::kPing:
        output_ += serverFrame(wsop::kPong, payload);
        return;
    case wsop::kPong:
        return;
    case wsop::kClose: {
        int code = closeCodeOf(payload);
        event("close received " + std::to_string(code));
        if (state_ != State::Closing) {
            // The answer echoes the client's code; a close without one gets none back.
            output_ += serverFrame(wsop::kClose, code == 1005 ? "" : closePayload(code));
            event("close sent " + std::to_string(code) + " answer");
        }
        // Whatever follows a close frame is discarded, and Done ends the loop in receive.
        input_.clear();
        setState(State::Done);
        return;
    }
    case wsop::kText:
        if (state_ != State::Closing) closeWith(wsclose::kUnsupportedData, "text message", now);
        return;
    case wsop::kContinuation:
        if (!fragmented_) {
            closeWith(wsclose::kProtocolError, "continuation without a message", now);
            return;
        }
        break;
    case wsop::kBinary:
        if (fragmented_) {
            closeWith(wsclose::kProtocolError, "new message inside a fragmented one", now);
            return;
        }
        message_.clear();
        fragmented_ = true;
        break;
    }
    if (state_ == State::Closing) return;
    // Checked before appending, so message_ never grows past the limit. After 16 frames of 125
    // bytes (2000), a frame of 48 bytes still fits and one of 49 closes the link.
    if (message_.size() + payload.size() > kMaxMessage) {
        closeWith(wsclose::kTooBig, "message longer than 2048 bytes", now);
        return;
    }
    message_ += payload;
    if (!fin) return;
    fragmented_ = false;
    std::string message;
    // The swap leaves message_ empty before dispatch runs.
    message.swap(message_);
    dispatch(message, now);
}

// Splits off the header byte and routes the rest. Header 0x0A, for example, is type 1 on channel
// 2. META comes before the authentication check because the authentication itself arrives that
// way; unknown types are only logged, in either state.
void WsLink::dispatch(const std::string &message, int64_t now) {
    if (message.empty()) return;
    const auto header = (unsigned char)message[0];
    const int type = streamType(header), channel = streamChannel(header);
    const std::string data = message.substr(1);
    const bool request =
        type == wstype::kTcp || type == wstype::kTcpClose || type == wstype::kTcpAsyncClose;

    if (type == wstype::kMeta) {
        if (data.empty()) return;
        // Once the link is ready, a second authentication falls through to the ignored META
        // messages and changes nothing.
        if ((unsigned char)data[0] == wsmeta::kAuth && state_ == State::Authenticating) {
            authenticate(data, now);
            return;
        }
        event("ignored META " + std::to_string((unsigned char)data[0]));
        return;
    }
    if (!request) {
        event("ignored stream type " + std::to_string(type));
        return;
    }
    if (state_ == State::Authenticating) {
        event("request before authentication");
        send(metaError(401));
        closeWith(wsclose::kPolicy, "not authenticated", now);
        return;
    }
    // The header has room for channels 0 to 7, but only 0 to 3 exist.
    if (channel >= (int)channels_.size()) {
        closeWith(wsclose::kProtocolError, "no channel " + std::to_string(channel), now);
        return;
    }
    std::string error;
    if (!channels_[(size_t)channel].onMessage(type, data, now, *this, error))
        closeWith(wsclose::kProtocolError, error, now);
}

// Settles version, user and write access, then replies and makes the link ready. A proof is tried
// against the user's and then the admin's password. Without a proof the link is refused if a user
// password is set; otherwise it is let in, with write access only if there is no admin password
// either.
void WsLink::authenticate(const std::string &data, int64_t now) {
    AuthRequest auth;
    if (!parseAuthRequest(data, auth)) {
        event("malformed META_AUTH");
        closeWith(wsclose::kProtocolError, "malformed META_AUTH", now);
        return;
    }
    const Credentials &c = server_.credentials();
    const std::string &serial = server_.hub().config().hub.serial;
    // The lower version wins: a client offering 3 to a hub at 2 gets 2.
    version_ = std::min(auth.version, server_.config().version);
    // A user name without a password, or the reverse, counts as no user at all.
    const bool userPassword = !c.user.empty() && !c.password.empty();
    const bool anyPassword = userPassword || !c.adminPassword.empty();
    std::string user = "-", proof;
    int flags = 0;

    if ((auth.flags & kAuthHasProof) && anyPassword) {
        struct Candidate {
            std::string user, password;
            bool admin;
        };
        std::vector<Candidate> candidates;
        if (userPassword) candidates.push_back({c.user, c.password, false});
        if (!c.adminPassword.empty()) candidates.push_back({"admin", c.adminPassword, true});
        for (const Candidate &k : candidates) {
            std::string expected = linkProof(k.user, serial, k.password, nonce_);
            // parseAuthRequest guarantees 20 bytes of proof, as long as the SHA-1 digest compared
            // here. CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does
            // not tell how much of a guess was right.
            if (CRYPTO_memcmp(expected.data(), auth.proof.data(), expected.size()) != 0) continue;
            user = k.user;
            // With an admin password set, the plain user may only read; without one, the user may
            // write too.
            write_ = k.admin || c.adminPassword.empty();
            // The hub's own proof uses the client's nonce, so the client can check that the hub
            // knows the password as well.
            proof = linkProof(k.user, serial, k.password, auth.nonce);
            flags = kAuthHasProof;
            break;
        }
        // A match always fills proof, so an empty one means that no candidate matched.
        if (proof.empty()) {
            event("authentication failed");
            send(metaError(401));
            closeWith(wsclose::kPolicy, "authentication failed", now);
            return;
        }
    } else if (auth.flags & kAuthHasProof) {
        // A hub without password has nothing to prove with; the client decides what to make
        // of credentials it did not need.
        write_ = true;
    } else if (userPassword) {
        event("authentication missing");
        send(metaError(401));
        closeWith(wsclose::kPolicy, "authentication missing", now);
        return;
    } else {
        write_ = c.adminPassword.empty();
    }
    if (write_) flags |= kAuthWriteAccess;
    // The reply must be queued before ready, which may queue notifications behind it.
    send(metaAuthReply(version_, flags, proof));
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->user = user;
    }
    event("authenticated version " + std::to_string(auth.version) + " flags " +
          std::to_string(auth.flags) + " as " + user + " write " + (write_ ? "1" : "0"));
    ready(now);
}

void WsLink::ready(int64_t now) {
    setState(State::Ready);
    pending_ = server_.log().open(nullptr, cursor_);
    pumpNotifications(now);
}

// New lines are collected even during a stall, so they wait in pending_ and go out when it ends.
void WsLink::pumpNotifications(int64_t now) {
    bool restarted = false;
    pending_ += server_.log().waitForLines(cursor_, 0, &restarted);
    if (restarted) {
        // A new stream after a hub restart: the hub's links went with its power.
        dropped_ = true;
        return;
    }
    // A stalled stream holds back its lines, keep-alives included, until the stall ends.
    if (server_.traffic().stalled(true, now)) return;
    // With nothing to send, an empty line goes out once keepAliveMs has passed since the last
    // notification.
    if (pending_.empty() && now - lastNotification_ < server_.config().keepAliveMs) return;
    if (pending_.empty()) pending_ = "\n";
    // Chunks ignore line ends: 300 bytes go out as 124, 124 and 52, and the client must join them
    // again.
    for (size_t pos = 0; pos < pending_.size(); pos += kChunk)
        sendMessage(wstype::kNotification, 0, pending_.substr(pos, kChunk));
    pending_.clear();
    lastNotification_ = now;
}

void WsLink::tick(int64_t now) {
    Hub &hub = server_.hub();
    // Checked before the state, so a power loss, a reboot or a requested drop ends the link in any
    // state, without a close frame.
    if (hub.off() || hub.bootCount() != boot_ || server_.traffic().drops(true) != streamDrops_ ||
        server_.traffic().drops(false) != requestDrops_) {
        dropped_ = true;
        return;
    }
    if (state_ == State::Closing && now - closingSince_ > kClosingWaitMs) setState(State::Done);
    if (state_ == State::Authenticating && now - startedAt_ > server_.config().authTimeoutMs) {
        event("no authentication in time");
        closeWith(wsclose::kPolicy, "no authentication", now);
    }
    if (state_ != State::Ready) return;
    applyFaults(now);
    // A fault may just have closed or dropped the link, and then nothing more may be sent.
    if (state_ != State::Ready || dropped_) return;
    // Stalled requests stop only the channels; notifications have their own stall.
    if (!readPaused(now))
        for (WsChannel &c : channels_) c.tick(now, *this);
    pumpNotifications(now);
}

// The queue is swapped out so that the lock is free while faults are applied. apply can reach
// setState, which locks the same mutex and would deadlock, and event, which locks the server's
// mutex; WsServer::post takes those two in the opposite order.
void WsLink::applyFaults(int64_t now) {
    std::deque<WsFault> faults;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        faults.swap(shared_->faults);
    }
    for (const WsFault &f : faults) {
        // Faults left in the batch after a close or drop are discarded.
        if (state_ != State::Ready || dropped_) return;
        apply(f, now);
    }
}

void WsLink::apply(const WsFault &f, int64_t now) {
    switch (f.kind) {
    case WsFault::Kind::Error:
        event("fault META_ERROR " + std::to_string(f.code));
        send(metaError((uint16_t)f.code));
        closeWith(wsclose::kNormal, "after META_ERROR", now);
        break;
    case WsFault::Kind::BadSignature:
        event("fault bad signature armed");
        ++badSignatures_;
        break;
    case WsFault::Kind::Stray:
        event("fault stray type " + std::to_string(f.type) + " channel " +
              std::to_string(f.channel));
        sendMessage(f.type, f.channel, f.bytes);
        break;
    case WsFault::Kind::Close:
        closeWith(f.code, "on request", now);
        break;
    case WsFault::Kind::Drop:
        event("fault drop");
        dropped_ = true;
        break;
    case WsFault::Kind::Send:
        event("fault message " + hex(f.bytes));
        // The bytes are a whole message, header byte included, and still get a frame; Raw below
        // goes out without one.
        send(f.bytes);
        break;
    case WsFault::Kind::Raw:
        event("fault raw " + hex(f.bytes));
        output_ += f.bytes;
        break;
    }
}

// Each armed fault spoils one reply: async 7 is signed as 8, and 255 wraps to 0.
int WsLink::replySignature(int asyncId) {
    if (badSignatures_ > 0) {
        --badSignatures_;
        event("wrong signature for async " + std::to_string(asyncId));
        return (asyncId + 1) & 0xFF;
    }
    return asyncId;
}

std::string WsLink::answer(const HttpRequest &request, int channel, int asyncId) {
    const int64_t now = nowMs();
    RecordedRequest rec;
    rec.timeMs = now;
    rec.connection = connection_;
    rec.requestLine = request.requestLine;
    rec.head = request.head.substr(0, kHeadRecorded);
    rec.bodyBytes = request.body.size();
    rec.channel = channel;
    rec.asyncId = asyncId;

    HubRequest hubRequest{request.method, request.target, request.header("Content-Type"),
                          request.body};
    RequestHandler &handler = server_.handler();
    HubReply reply;
    // A link without write access gets its 401 here, before the hub's mutex is taken and without
    // the handler running.
    if (handler.access(hubRequest) == Access::Write && !write_) {
        reply.status = 401;
        reply.contentType = "text/plain";
        reply.body = "write access not granted to this link\n";
    } else {
        std::lock_guard<std::mutex> lock(server_.hub().mutex());
        reply = handler.handle(hubRequest, now);
    }
    // An endless reply would not fit a request channel, so it is replaced by an error. This comes
    // before the status is recorded, so the record shows what the client gets.
    if (reply.notificationStream) {
        reply = HubReply();
        reply.status = 400;
        reply.contentType = "text/plain";
        reply.body = "the notification stream comes in NOTIFICATION messages\n";
    }
    rec.status = reply.status;
    server_.recorder().request(std::move(rec));
    return frameReply(reply, !request.version.empty(), false);
}

// Answers bytes with an error without calling the request handler, but still records them, so that
// refused requests show up beside the answered ones.
std::string WsLink::refuse(const std::string &bytes, int status, const std::string &reason,
                           int channel, int asyncId) {
    RecordedRequest rec;
    rec.timeMs = nowMs();
    rec.connection = connection_;
    rec.requestLine = firstLine(bytes);
    rec.status = status;
    rec.channel = channel;
    rec.asyncId = asyncId;
    server_.recorder().request(std::move(rec));
    HubReply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.body = reason + "\n";
    return frameReply(reply, true, false);
}

} // namespace vhub
