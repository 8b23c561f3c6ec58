/*
 * Cuts masked client frames off the front of a receive buffer and builds the unmasked ones the
 * server sends. takeClientFrame removes at most one frame per call, so a buffer holding several
 * needs repeated calls until more bytes are needed or a frame is refused; a refusal sets the close
 * code and reason.
 */
#include "wsframe.h"

namespace vhub {

namespace {

FrameResult refuse(int &closeCode, std::string &reason, int code, const char *why) {
    closeCode = code;
    reason = why;
    return FrameResult::Refused;
}

bool validCloseCode(int code) {
    // Codes a peer may put on the wire; 1005, 1006 and 1015 are reserved for reports.
    if (code >= 3000 && code <= 4999) return true;
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

} // namespace

FrameResult takeClientFrame(std::string &buffer, WsFrame &frame, int &closeCode,
                            std::string &reason) {
    if (buffer.size() < 2) return FrameResult::NeedMore;
    const auto b0 = (unsigned char)buffer[0], b1 = (unsigned char)buffer[1];
    const int opcode = b0 & 0x0F;
    // Judged on the first two bytes, so that nothing waits for a payload that is refused.
    if (b0 & 0x70) return refuse(closeCode, reason, wsclose::kProtocolError, "reserved bits set");
    if (opcode != wsop::kContinuation && opcode != wsop::kText && opcode != wsop::kBinary &&
        opcode != wsop::kClose && opcode != wsop::kPing && opcode != wsop::kPong)
        return refuse(closeCode, reason, wsclose::kProtocolError, "unknown opcode");
    if (!(b1 & 0x80)) return refuse(closeCode, reason, wsclose::kProtocolError, "unmasked frame");
    const size_t length = b1 & 0x7F;
    if (length > kWsMaxFramePayload)
        return refuse(closeCode, reason, wsclose::kTooBig, "frame longer than 125 bytes");
    if ((opcode & 0x8) && !(b0 & 0x80))
        return refuse(closeCode, reason, wsclose::kProtocolError, "fragmented control frame");
    // Two header bytes and the four-byte mask precede the payload: a length of 5 needs 11 bytes.
    // Until then the buffer stays untouched.
    if (buffer.size() < 6 + length) return FrameResult::NeedMore;

    frame.fin = (b0 & 0x80) != 0;
    frame.opcode = opcode;
    frame.payload.assign(buffer, 6, length);
    // The mask repeats every four bytes, so payload byte 5 is combined with mask byte 1, counting
    // from 0.
    for (size_t i = 0; i < length; ++i) frame.payload[i] ^= buffer[2 + (i & 3)];
    buffer.erase(0, 6 + length);

    // An empty close is valid and has no code, but a single byte cannot hold one and is refused.
    if (opcode == wsop::kClose && !frame.payload.empty()) {
        if (frame.payload.size() < 2 || !validCloseCode(closeCodeOf(frame.payload)))
            return refuse(closeCode, reason, wsclose::kProtocolError, "malformed close frame");
    }
    return FrameResult::Frame;
}

std::string serverFrame(int opcode, const std::string &payload) {
    std::string out;
    out += (char)(0x80 | (opcode & 0x0F));
    // Seven bits hold the length, so callers must keep the payload within 125 bytes; 126 and 127
    // announce longer length fields.
    out += (char)(payload.size() & 0x7F);
    return out + payload;
}

std::string closePayload(int code) {
    std::string out;
    out += (char)((code >> 8) & 0xFF);
    out += (char)(code & 0xFF);
    return out;
}

int closeCodeOf(const std::string &payload) {
    // 1005 reports that no code was present; it is not one to send.
    if (payload.size() < 2) return 1005;
    return ((unsigned char)payload[0] << 8) | (unsigned char)payload[1];
}

} // namespace vhub
