// HTTP Digest authentication (RFC 2617, MD5, quality of protection "auth") on the hub's
// side: the challenge, and the check of a client's Authorization header. The configured
// user may read; "admin" with the admin password may also write, and is the only one who
// may write when an admin password is set.
#pragma once

#include "hubreply.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace vhub {

struct Credentials {
    std::string user, password;
    std::string adminPassword;
};

class DigestAuth {
  public:
    DigestAuth(std::string realm, Credentials credentials);

    // Whether a request of this kind needs credentials at all.
    bool required(Access access) const;
    // True when the Authorization header proves the right to this access.
    bool check(const std::string &method, const std::string &uri, const std::string &authorization,
               Access access);
    // A WWW-Authenticate header line (with CR LF) carrying a fresh nonce.
    std::string challenge();

  private:
    bool knownNonce(const std::string &nonce);
    std::string realm_;
    Credentials credentials_;
    std::string opaque_;
    std::mutex mutex_;
    std::deque<std::string> nonces_;
};

} // namespace vhub
