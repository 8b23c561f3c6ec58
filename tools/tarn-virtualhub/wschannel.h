// One numbered channel of a WebSocket link: it gathers the bytes of each request from TCP
// frames, answers the request once it is complete, and ends the reply with the close its
// kind asks for. A synchronous request ends where its HTTP form ends and gets TCP_CLOSE (the
// client then acknowledges with its own); an asynchronous one ends with TCP_ASYNCCLOSE and
// its signature byte, and gets the same back.
#pragma once

#include "httprequest.h"

#include <cstdint>
#include <string>

namespace vhub {

// What a channel asks of its link.
class WsChannelPeer {
  public:
    virtual ~WsChannelPeer() = default;
    // The reply bytes for a complete request (asyncId 0: synchronous).
    virtual std::string answer(const HttpRequest &request, int channel, int asyncId) = 0;
    // The reply bytes for bytes that do not form a request.
    virtual std::string refuse(const std::string &bytes, int status, const std::string &reason,
                               int channel, int asyncId) = 0;
    virtual void sendMessage(int type, int channel, const std::string &data) = 0;
    // The signature byte that closes the reply of asynchronous request asyncId.
    virtual int replySignature(int asyncId) = 0;
};

class WsChannel {
  public:
    // How long a request that may still turn out to be asynchronous waits for its close.
    static constexpr int kHoldMs = 250;

    explicit WsChannel(int number, RequestLimits limits = RequestLimits())
        : number_(number), limits_(limits) {}

    // A TCP, TCP_CLOSE or TCP_ASYNCCLOSE message for this channel. False (with error) when
    // it breaks the protocol and the link must close.
    bool onMessage(int type, const std::string &data, int64_t now, WsChannelPeer &peer,
                   std::string &error);
    // After the messages that arrived together: answers what is complete.
    void settle(int64_t now, WsChannelPeer &peer);
    // Timers: a held request is answered as synchronous once its wait is over.
    void tick(int64_t now, WsChannelPeer &peer);
    // The count to acknowledge for a request still arriving, when it grew since the last one.
    bool ackDue(uint32_t &count);
    bool idle() const { return phase_ == Phase::Idle; }

  private:
    enum class Phase {
        Idle,
        Receiving,
        // Complete, but ended on a full frame: an asynchronous close may still follow.
        Held,
        // Refused before its end: the rest is dropped until its close shows its kind.
        Discarding,
        // Answered with TCP_CLOSE; the client's TCP_CLOSE is due.
        AwaitingAck
    };
    void begin();
    void append(const std::string &data);
    void reply(WsChannelPeer &peer, const std::string &bytes, int closeType, int asyncId);
    void answerHeld(WsChannelPeer &peer, int asyncId);
    void answerRefused(WsChannelPeer &peer, int asyncId);
    // Parses the gathered bytes as a whole request (the client has ended it) and answers.
    void answerWhole(WsChannelPeer &peer, int closeType, int asyncId);

    int number_;
    RequestLimits limits_;
    Phase phase_ = Phase::Idle;
    std::string input_;
    bool fresh_ = false;
    size_t lastFrame_ = 0;
    uint32_t received_ = 0, acked_ = 0;
    HttpRequest held_;
    int refusedStatus_ = 0;
    std::string refusedReason_, refusedBytes_;
    int64_t deadline_ = 0;
};

} // namespace vhub
