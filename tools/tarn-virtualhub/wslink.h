// One WebSocket link after its handshake: frames in and out, the announce and the
// authentication, requests on the four channels, the notification stream, acknowledgements
// of uploads, and the faults a test puts on it. It holds no socket: the connection that
// carries it feeds it the bytes received and writes out what it produces.
#pragma once

#include "notificationlog.h"
#include "wschannel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vhub {

class WsServer;
struct WsLinkShared;
struct WsFault;

class WsLink : public WsChannelPeer {
  public:
    WsLink(WsServer &server, uint64_t id, uint64_t connection,
           std::shared_ptr<WsLinkShared> shared);
    ~WsLink() override;

    uint64_t id() const { return id_; }
    // Sends the announce.
    void start(int64_t now);
    void receive(const std::string &bytes, int64_t now);
    // Timers, notifications and faults.
    void tick(int64_t now);
    // The client closed the connection.
    void peerClosed();
    // Bytes to write now.
    std::string takeOutput();
    // Nothing should be read while requests are stalled: the hub answers nothing.
    bool readPaused(int64_t now) const;
    // The connection ends once the output is written.
    bool finished() const { return state_ == State::Done; }
    // The connection ends at once, without a close frame.
    bool dropped() const { return dropped_; }

    // WsChannelPeer
    std::string answer(const HttpRequest &request, int channel, int asyncId) override;
    std::string refuse(const std::string &bytes, int status, const std::string &reason, int channel,
                       int asyncId) override;
    void sendMessage(int type, int channel, const std::string &data) override;
    int replySignature(int asyncId) override;

  private:
    enum class State { Authenticating, Ready, Closing, Done };

    // A binary frame carrying one ready-made message.
    void send(const std::string &message);
    void frame(int opcode, bool fin, const std::string &payload, int64_t now);
    void dispatch(const std::string &message, int64_t now);
    void authenticate(const std::string &data, int64_t now);
    void ready(int64_t now);
    void pumpNotifications(int64_t now);
    void applyFaults(int64_t now);
    void apply(const WsFault &fault, int64_t now);
    // Starts the closing handshake: a close frame, then the client's is awaited briefly.
    void closeWith(int code, const std::string &why, int64_t now);
    void setState(State state);
    void event(const std::string &text);

    WsServer &server_;
    uint64_t id_, connection_;
    std::shared_ptr<WsLinkShared> shared_;
    State state_ = State::Authenticating;
    std::string input_, output_, message_;
    bool fragmented_ = false;
    bool dropped_ = false;
    uint32_t nonce_ = 0;
    // The sub-protocol version both sides speak, once authenticated.
    int version_ = 1;
    bool write_ = false;
    int64_t startedAt_ = 0, closingSince_ = 0;
    std::array<WsChannel, 4> channels_{WsChannel(0), WsChannel(1), WsChannel(2), WsChannel(3)};
    NotificationLog::Cursor cursor_;
    std::string pending_;
    int64_t lastNotification_ = 0;
    uint64_t boot_ = 0, streamDrops_ = 0, requestDrops_ = 0;
    int badSignatures_ = 0;
};

} // namespace vhub
