/*
 * Issues Digest challenges and checks the Authorization headers that answer them. challenge stores
 * each nonce it hands out; check parses the header, picks the password by user name, applies the
 * access rule, looks the nonce up and recomputes the MD5 response. The nonce list is the state
 * that changes after construction, and mutex_ guards it.
 */
#include "digest.h"

#include "md5.h"
#include "securerandom.h"

#include <cctype>
#include <map>

namespace vhub {

namespace {

// The 65th challenge pushes out the first nonce; a client still using that one fails the check and
// needs a new challenge.
const size_t kNoncesKept = 64;

// The name=value and name="value" pairs after the scheme.
std::map<std::string, std::string> parseParams(const std::string &text) {
    // Names are stored in lower case, and a repeated name keeps its last value. An unclosed quote
    // gives an empty map, which check refuses for lack of a user name.
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == ',')) ++pos;
        size_t eq = text.find('=', pos);
        if (eq == std::string::npos) break;
        std::string name = text.substr(pos, eq - pos);
        for (char &c : name) c = (char)std::tolower((unsigned char)c);
        pos = eq + 1;
        std::string value;
        if (pos < text.size() && text[pos] == '"') {
            size_t close = text.find('"', pos + 1);
            if (close == std::string::npos) return {};
            value = text.substr(pos + 1, close - pos - 1);
            pos = close + 1;
        } else {
            size_t end = text.find(',', pos);
            if (end == std::string::npos) end = text.size();
            value = text.substr(pos, end - pos);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            pos = end;
        }
        out[name] = value;
    }
    return out;
}

// Goes through all characters even after a difference, so the time taken does not show how many of
// the first ones matched.
bool sameText(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

DigestAuth::DigestAuth(std::string realm, Credentials credentials)
    : realm_(std::move(realm)), credentials_(std::move(credentials)), opaque_(randomHex(8)) {}

// With a user and password set, reads and writes both need credentials. With only an admin
// password, reads stay open and writes need it.
bool DigestAuth::required(Access access) const {
    if (access == Access::Open) return false;
    if (!credentials_.password.empty() && !credentials_.user.empty()) return true;
    return access == Access::Write && !credentials_.adminPassword.empty();
}

// Takes the mutex itself, so a caller must not already hold it.
bool DigestAuth::knownNonce(const std::string &nonce) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string &n : nonces_)
        if (n == nonce) return true;
    return false;
}

std::string DigestAuth::challenge() {
    std::string nonce = randomHex(16);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nonces_.push_back(nonce);
        if (nonces_.size() > kNoncesKept) nonces_.pop_front();
    }
    return "WWW-Authenticate: Digest realm=\"" + realm_ + "\", qop=\"auth\", nonce=\"" + nonce +
           "\", opaque=\"" + opaque_ + "\"\r\n";
}

bool DigestAuth::check(const std::string &method, const std::string &uri,
                       const std::string &authorization, Access access) {
    if (authorization.compare(0, 7, "Digest ") != 0) return false;
    auto p = parseParams(authorization.substr(7));
    // Indexing the map adds an empty entry for an absent name, so missing fields read as empty
    // text. For that reason count must be asked before p["opaque"] and p["qop"] are touched.
    // References into a std::map survive such insertions, so user stays valid.
    const std::string &user = p["username"];
    std::string password;
    // Without an admin password "admin" is an ordinary name and can match the configured user.
    bool admin = user == "admin" && !credentials_.adminPassword.empty();
    if (admin)
        password = credentials_.adminPassword;
    else if (!credentials_.user.empty() && user == credentials_.user)
        password = credentials_.password;
    else
        return false;
    if (password.empty()) return false;
    if (access == Access::Write && !credentials_.adminPassword.empty() && !admin) return false;
    if (p["realm"] != realm_ || p["uri"] != uri || !knownNonce(p["nonce"])) return false;
    if (p.count("opaque") && p["opaque"] != opaque_) return false;
    std::string ha1 = md5Hex(user + ":" + realm_ + ":" + password);
    std::string ha2 = md5Hex(method + ":" + uri);
    std::string expected;
    // A client that sends no qop is checked against the shorter form, without nc and cnonce.
    if (p.count("qop")) {
        if (p["qop"] != "auth" || p["nc"].empty() || p["cnonce"].empty()) return false;
        expected =
            md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    } else {
        expected = md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2);
    }
    return sameText(expected, p["response"]);
}

} // namespace vhub
