// WebSocket frames (RFC 6455) as the hub reads and writes them: clients must mask every
// frame, the hub masks none, and no frame carries more than 125 payload bytes, the most the
// hub's peers accept in either direction.
#pragma once

#include <cstdint>
#include <string>

namespace vhub {

namespace wsop {
constexpr int kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9,
              kPong = 0xA;
}

// Close codes the hub sends.
namespace wsclose {
constexpr int kNormal = 1000, kGoingAway = 1001, kProtocolError = 1002, kUnsupportedData = 1003,
              kPolicy = 1008, kTooBig = 1009;
}

constexpr size_t kWsMaxFramePayload = 125;

struct WsFrame {
    bool fin = false;
    int opcode = 0;
    std::string payload; // unmasked
};

enum class FrameResult { NeedMore, Frame, Refused };

// Takes one client frame from the front of buffer. Refused: the bytes break the rules and
// the link must close with closeCode; reason says why (for the hub's event log).
FrameResult takeClientFrame(std::string &buffer, WsFrame &frame, int &closeCode,
                            std::string &reason);

// A final, unmasked frame (payload of at most 125 bytes).
std::string serverFrame(int opcode, const std::string &payload);
// The payload of a close frame: the 2-byte status code, most significant byte first.
std::string closePayload(int code);
// The status code of a received close frame; 1005 (no status) when it carries none.
int closeCodeOf(const std::string &payload);

} // namespace vhub
