/*
 * Encodes a string of bytes as Base64, three bytes to four digits, with padding at the end.
 */
#include "base64.h"

#include <cstdint>

namespace vhub {

std::string base64Encode(const std::string &data) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        // Without the step through unsigned char, a byte from 0x80 up could be sign-extended and
        // spoil the upper bits.
        uint32_t n = (uint32_t)(unsigned char)data[i] << 16;
        if (i + 1 < data.size()) n |= (uint32_t)(unsigned char)data[i + 1] << 8;
        if (i + 2 < data.size()) n |= (unsigned char)data[i + 2];
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < data.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? digits[n & 63] : '=';
    }
    return out;
}

} // namespace vhub
