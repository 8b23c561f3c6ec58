/*
 * Hashes a byte string in one OpenSSL call and returns the raw digest, not hexadecimal text.
 */
#include "sha1.h"

#include <openssl/evp.h>

namespace vhub {

std::string sha1(const std::string &data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha1(), nullptr);
    return std::string((const char *)digest, len);
}

} // namespace vhub
