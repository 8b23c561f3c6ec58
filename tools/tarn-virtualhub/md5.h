// MD5 in lower-case hexadecimal, for HTTP Digest authentication.
#pragma once

#include <string>

namespace vhub {

std::string md5Hex(const std::string &data);

} // namespace vhub
