// The messages of the hub's channel sub-protocol inside WebSocket binary messages: one
// stream header byte (type in bits 7-3, channel in bits 2-0) and the data. META messages
// carry the authentication, flow control and errors; integers are little-endian.
#pragma once

#include <cstdint>
#include <string>

namespace vhub {

namespace wstype {
constexpr int kNone = 0, kTcp = 1, kTcpClose = 2, kMeta = 5, kNotification = 8, kTcpAsyncClose = 9;
}

namespace wsmeta {
constexpr int kAnnounce = 4, kAuth = 5, kError = 6, kAck = 7;
// Both announce and authentication carry 28 bytes after the header byte.
constexpr size_t kAuthLength = 28;
constexpr size_t kSerialBytes = 20;
} // namespace wsmeta

// Bit 0 of the authentication flags: a proof follows; bit 1 (hub to client): write access.
constexpr int kAuthHasProof = 1, kAuthWriteAccess = 2;

inline int streamType(unsigned char header) {
    return header >> 3;
}
inline int streamChannel(unsigned char header) {
    return header & 7;
}

std::string wsMessage(int type, int channel, const std::string &data);
std::string metaAnnounce(int version, uint16_t window, uint32_t nonce, const std::string &serial);
std::string metaAuthReply(int version, int flags, const std::string &proof);
std::string metaError(uint16_t code);
std::string metaAck(int channel, uint32_t count);

struct AuthRequest {
    int version = 0;
    int flags = 0;
    uint32_t nonce = 0;
    std::string proof; // 20 bytes
};
// data: the META message after the header byte. False when it is not a well-formed
// authentication request.
bool parseAuthRequest(const std::string &data, AuthRequest &out);

// A proof: SHA-1 over the lower-case hexadecimal MD5 of user:serial:password followed by
// the nonce's four bytes, as they stand in their message, in lower-case hexadecimal.
std::string linkProof(const std::string &user, const std::string &serial,
                      const std::string &password, uint32_t nonce);

uint32_t readLe32(const std::string &data, size_t at);
uint16_t readLe16(const std::string &data, size_t at);

} // namespace vhub
