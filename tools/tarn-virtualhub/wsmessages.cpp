/*
 * Builds and reads the binary messages of the sub-protocol and computes the proofs of the
 * authentication. The builders write integers byte by byte, lowest first, so the result does not
 * depend on the machine's byte order. Each META builder ends in wsMessage, which puts the stream
 * header in front.
 */
#include "wsmessages.h"

#include "md5.h"
#include "sha1.h"

#include <cstdio>

namespace vhub {

namespace {

void putLe16(std::string &out, uint16_t v) {
    out += (char)(v & 0xFF);
    out += (char)(v >> 8);
}

void putLe32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += (char)((v >> (8 * i)) & 0xFF);
}

} // namespace

// The caller must make sure that at + 1 is inside data; nothing is checked here.
uint16_t readLe16(const std::string &data, size_t at) {
    return (uint16_t)((unsigned char)data[at] | (unsigned char)data[at + 1] << 8);
}

uint32_t readLe32(const std::string &data, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | (unsigned char)data[at + (size_t)i];
    return v;
}

std::string wsMessage(int type, int channel, const std::string &data) {
    return std::string(1, (char)(((type & 31) << 3) | (channel & 7))) + data;
}

std::string metaAnnounce(int version, uint16_t window, uint32_t nonce, const std::string &serial) {
    std::string data;
    data += (char)wsmeta::kAnnounce;
    data += (char)version;
    putLe16(data, window);
    putLe32(data, nonce);
    // Cut to 19 characters, so at least one zero byte always ends the serial. The data is then 1 +
    // 1 + 2 + 4 + 20 = 28 bytes.
    std::string s = serial.substr(0, wsmeta::kSerialBytes - 1);
    s.resize(wsmeta::kSerialBytes, '\0');
    return wsMessage(wstype::kMeta, 0, data + s);
}

std::string metaAuthReply(int version, int flags, const std::string &proof) {
    std::string data;
    data += (char)wsmeta::kAuth;
    data += (char)version;
    putLe16(data, (uint16_t)flags);
    putLe32(data, 0);
    std::string p = proof;
    // An empty proof becomes 20 zero bytes, so the reply has the same length with or without one.
    p.resize(20, '\0');
    return wsMessage(wstype::kMeta, 0, data + p);
}

std::string metaError(uint16_t code) {
    std::string data;
    data += (char)wsmeta::kError;
    data += '\0';
    putLe16(data, code);
    return wsMessage(wstype::kMeta, 0, data);
}

std::string metaAck(int channel, uint32_t count) {
    std::string data;
    data += (char)wsmeta::kAck;
    data += (char)channel;
    putLe32(data, count);
    return wsMessage(wstype::kMeta, 0, data);
}

bool parseAuthRequest(const std::string &data, AuthRequest &out) {
    // The length check covers all the fixed offsets read below; bytes past the 28th are ignored.
    if (data.size() < wsmeta::kAuthLength || (unsigned char)data[0] != wsmeta::kAuth) return false;
    out.version = (unsigned char)data[1];
    out.flags = readLe16(data, 2);
    out.nonce = readLe32(data, 4);
    out.proof = data.substr(8, 20);
    return out.version >= 1;
}

std::string linkProof(const std::string &user, const std::string &serial,
                      const std::string &password, uint32_t nonce) {
    // Eight digits and the closing zero. Nonce 0x12345678 gives "78563412", the order in which
    // putLe32 sends it.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", nonce & 0xFF, (nonce >> 8) & 0xFF,
                  (nonce >> 16) & 0xFF, nonce >> 24);
    return sha1(md5Hex(user + ":" + serial + ":" + password) + hex);
}

} // namespace vhub
