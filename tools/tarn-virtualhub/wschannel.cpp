/*
 * Turns incoming channel messages into whole requests and sends each reply back in chunks.
 * onMessage gathers bytes and handles closes, settle then parses what a batch brought, and tick
 * ends waits that have run out. phase_ joins them: it decides whether a message continues a
 * request, starts one, acknowledges a reply or shows that a held request was asynchronous. reply
 * clears the input but leaves the phase to its callers.
 */
#include "wschannel.h"

#include "wsmessages.h"

namespace vhub {

namespace {

// Data bytes behind the stream header byte in one frame.
const size_t kChunk = 124;

} // namespace

void WsChannel::begin() {
    input_.clear();
    received_ = acked_ = 0;
    phase_ = Phase::Receiving;
}

void WsChannel::append(const std::string &data) {
    input_ += data;
    received_ += (uint32_t)data.size();
    fresh_ = true;
    lastFrame_ = data.size();
}

void WsChannel::reply(WsChannelPeer &peer, const std::string &bytes, int closeType, int asyncId) {
    // The closing message carries the last bytes; an asynchronous one keeps room for its
    // signature.
    const size_t last = closeType == wstype::kTcpAsyncClose ? kChunk - 1 : kChunk;
    size_t pos = 0;
    // A synchronous reply of 300 bytes goes out as 124, 124 and a closing 52. An asynchronous one
    // of 124 bytes sends all of them first and closes with the signature alone, as 123 is its
    // limit. An empty reply still sends its close.
    while (bytes.size() - pos > last) {
        size_t n = std::min(kChunk, bytes.size() - pos);
        peer.sendMessage(wstype::kTcp, number_, bytes.substr(pos, n));
        pos += n;
    }
    std::string tail = bytes.substr(pos);
    if (closeType == wstype::kTcpAsyncClose) tail += (char)peer.replySignature(asyncId);
    peer.sendMessage(closeType, number_, tail);
    input_.clear();
    fresh_ = false;
}

void WsChannel::answerHeld(WsChannelPeer &peer, int asyncId) {
    reply(peer, peer.answer(held_, number_, asyncId),
          asyncId ? wstype::kTcpAsyncClose : wstype::kTcpClose, asyncId);
    held_ = HttpRequest();
}

void WsChannel::answerRefused(WsChannelPeer &peer, int asyncId) {
    reply(peer, peer.refuse(refusedBytes_, refusedStatus_, refusedReason_, number_, asyncId),
          asyncId ? wstype::kTcpAsyncClose : wstype::kTcpClose, asyncId);
    refusedBytes_.clear();
}

void WsChannel::answerWhole(WsChannelPeer &peer, int closeType, int asyncId) {
    HttpRequest request;
    int status = 0;
    // The copy preserves the bytes for refuse, whatever parsing does to input_. The client has
    // ended the request, so one that is still incomplete is refused as well, with 400 if the
    // parser set no status.
    std::string reason, bytes = input_;
    ParseResult parsed = parseRequest(input_, true, limits_, request, status, reason);
    if (parsed == ParseResult::Complete)
        reply(peer, peer.answer(request, number_, asyncId), closeType, asyncId);
    else
        reply(peer, peer.refuse(bytes, status ? status : 400, reason, number_, asyncId), closeType,
              asyncId);
    phase_ = Phase::Idle;
}

bool WsChannel::onMessage(int type, const std::string &data, int64_t now, WsChannelPeer &peer,
                          std::string &error) {
    if (type == wstype::kTcpAsyncClose) {
        if (data.empty()) {
            error = "asynchronous close without signature";
            return false;
        }
        const int signature = (unsigned char)data.back();
        const std::string content = data.substr(0, data.size() - 1);
        if (phase_ == Phase::Held) {
            // A signature on its own belongs to the held request and makes it asynchronous. With
            // content, the message is a new request, so the held one is answered as synchronous
            // first and the code below starts afresh.
            if (content.empty()) {
                answerHeld(peer, signature);
                phase_ = Phase::Idle;
                return true;
            }
            answerHeld(peer, 0);
            phase_ = Phase::AwaitingAck;
        }
        if (phase_ == Phase::Discarding) {
            answerRefused(peer, signature);
            phase_ = Phase::Idle;
            return true;
        }
        if (phase_ != Phase::Receiving) begin();
        append(content);
        answerWhole(peer, wstype::kTcpAsyncClose, signature);
        return true;
    }

    if (type == wstype::kTcpClose) {
        switch (phase_) {
        case Phase::AwaitingAck:
            phase_ = Phase::Idle;
            return true;
        case Phase::Held:
            // The client gave up waiting: it still gets the reply, and owes no acknowledgement.
            answerHeld(peer, 0);
            phase_ = Phase::Idle;
            return true;
        case Phase::Discarding:
            answerRefused(peer, 0);
            phase_ = Phase::Idle;
            return true;
        case Phase::Idle:
            if (data.empty()) return true;
            begin();
            break;
        case Phase::Receiving:
            break;
        }
        append(data);
        answerWhole(peer, wstype::kTcpClose, 0);
        return true;
    }

    // TCP: more bytes of the current request, or the first bytes of the next one.
    if (phase_ == Phase::Held) {
        answerHeld(peer, 0);
        phase_ = Phase::AwaitingAck;
    }
    if (phase_ == Phase::Discarding) {
        // Dropped bytes still count, so ackDue goes on acknowledging them, and each frame restarts
        // the 250 ms wait.
        received_ += (uint32_t)data.size();
        deadline_ = now + kHoldMs;
        return true;
    }
    // A client may start its next request without acknowledging the last reply.
    if (phase_ == Phase::AwaitingAck || phase_ == Phase::Idle) begin();
    append(data);
    return true;
}

void WsChannel::settle(int64_t now, WsChannelPeer &peer) {
    // Parsing once per batch rather than per frame keeps large uploads linear.
    if (phase_ != Phase::Receiving || !fresh_) return;
    fresh_ = false;
    HttpRequest request;
    int status = 0;
    std::string reason, bytes = input_;
    ParseResult parsed = parseRequest(input_, false, limits_, request, status, reason);
    if (parsed == ParseResult::NeedMore) {
        // Puts the bytes back, so the next parse starts again from the beginning of the request.
        input_ = bytes;
        return;
    }
    if (parsed == ParseResult::Failed) {
        refusedStatus_ = status;
        refusedReason_ = reason;
        refusedBytes_ = bytes.substr(0, 4096);
        input_.clear();
        phase_ = Phase::Discarding;
        deadline_ = now + kHoldMs;
        return;
    }
    held_ = std::move(request);
    // A request of 200 bytes sent as 124 + 76 is answered at once; 248 bytes sent as 124 + 124
    // wait up to 250 ms for a possible signature.
    if (lastFrame_ == kChunk) {
        // An asynchronous request whose last chunk fills a frame sends its signature in a
        // frame of its own.
        phase_ = Phase::Held;
        deadline_ = now + kHoldMs;
        return;
    }
    answerHeld(peer, 0);
    phase_ = Phase::AwaitingAck;
}

void WsChannel::tick(int64_t now, WsChannelPeer &peer) {
    if (now < deadline_) return;
    if (phase_ == Phase::Held) {
        // No close came in time, so the request counts as synchronous and the client still owes
        // its own close.
        answerHeld(peer, 0);
        phase_ = Phase::AwaitingAck;
    } else if (phase_ == Phase::Discarding) {
        answerRefused(peer, 0);
        phase_ = Phase::AwaitingAck;
    }
}

bool WsChannel::ackDue(uint32_t &count) {
    if (phase_ != Phase::Receiving && phase_ != Phase::Discarding) return false;
    if (received_ <= acked_) return false;
    // The count is the request's running total, not the growth: 124 bytes, then 76 more, report
    // 124 and then 200. begin resets both totals.
    acked_ = count = received_;
    return true;
}

} // namespace vhub
