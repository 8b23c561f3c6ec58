/*
 * Fills buffers from the kernel's random source through getrandom() and builds hex strings from
 * them.
 */
#include "securerandom.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace vhub {

bool secureRandom(void *buffer, size_t length) {
    auto *p = static_cast<unsigned char *>(buffer);
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            // A signal may interrupt the call before any byte is delivered; a short count is
            // handled below by advancing p and asking for the rest.
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= (size_t)n;
    }
    return true;
}

// length counts random bytes, so the text is twice as long: 16 gives 32 digits.
std::string randomHex(size_t length) {
    std::string raw(length, '\0');
    // Without the secure source there is no safe nonce to hand out.
    if (!secureRandom(&raw[0], length)) throw std::runtime_error("no secure random source");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

} // namespace vhub
