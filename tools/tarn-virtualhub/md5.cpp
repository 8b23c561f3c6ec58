/*
 * Hashes the whole input in one OpenSSL call and spells each digest byte high nibble first, so
 * 0x3f becomes "3f".
 */
#include "md5.h"

#include <openssl/evp.h>

namespace vhub {

std::string md5Hex(const std::string &data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace vhub
