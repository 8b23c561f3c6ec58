/*
 * Decides whether an HTTP request may become a WebSocket link and builds the 101 reply.
 * checkUpgrade runs its tests in a fixed order and stops at the first failure, which fail turns
 * into a status, a reason and a false result. The accept value comes from the client's key alone,
 * and upgradeReply can spoil it or leave it out for a test.
 */
#include "wshandshake.h"

#include "base64.h"
#include "httprequest.h"
#include "sha1.h"

#include <cctype>

namespace vhub {

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// Whether a comma-separated header value holds token (compared without regard to case).
bool hasToken(const std::string &value, const std::string &token) {
    // Only the value is lowered, so token must be given in lower case.
    std::string v = lower(value);
    size_t pos = 0;
    while (pos <= v.size()) {
        size_t end = v.find(',', pos);
        if (end == std::string::npos) end = v.size();
        // In "keep-alive, Upgrade" the second element starts at pos 11; trimming gives a = 12 and
        // b = 18, which is "upgrade". For an empty or blank element a lands at or past end, or is
        // npos, and the element is skipped.
        size_t a = v.find_first_not_of(" \t", pos);
        size_t b = v.find_last_not_of(" \t", end - 1);
        if (a != std::string::npos && a < end && b >= a && v.compare(a, b - a + 1, token) == 0)
            return true;
        pos = end + 1;
    }
    return false;
}

// A key is the base64 form of 16 bytes: 22 digits and "==".
bool validKey(const std::string &key) {
    if (key.size() != 24 || key.compare(22, 2, "==") != 0) return false;
    for (size_t i = 0; i < 22; ++i) {
        unsigned char c = (unsigned char)key[i];
        if (!std::isalnum(c) && c != '+' && c != '/') return false;
    }
    return true;
}

bool fail(int &status, std::string &reason, int code, const char *why) {
    status = code;
    reason = why;
    return false;
}

} // namespace

std::string wsAcceptValue(const std::string &key) {
    return base64Encode(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

bool checkUpgrade(const HttpRequest &request, const std::string &path, std::string &key,
                  int &status, std::string &reason, std::string &extraHeaders) {
    extraHeaders.clear();
    if (request.method != "GET" || request.version != "HTTP/1.1")
        return fail(status, reason, 400, "an upgrade needs GET and HTTP/1.1");
    if (!hasToken(request.header("Upgrade"), "websocket"))
        return fail(status, reason, 400, "only websocket upgrades are served");
    if (!hasToken(request.header("Connection"), "upgrade"))
        return fail(status, reason, 400, "Connection does not ask for an upgrade");
    if (request.header("Host").empty()) return fail(status, reason, 400, "no Host header");
    if (request.header("Sec-WebSocket-Version") != "13") {
        extraHeaders = "Sec-WebSocket-Version: 13\r\n";
        return fail(status, reason, 426, "only WebSocket version 13 is served");
    }
    // key is written before it is checked, so it counts only when the result is true.
    key = request.header("Sec-WebSocket-Key");
    if (!validKey(key)) return fail(status, reason, 400, "invalid Sec-WebSocket-Key");
    // The path comes last: a malformed upgrade on another path gets 400 or 426, not 404.
    if (path != "/not.byn") return fail(status, reason, 404, "the link is served on /not.byn");
    return true;
}

std::string upgradeReply(const std::string &key, UpgradeMode mode) {
    std::string accept = wsAcceptValue(key);
    // A wrong value that still looks right: the digest of another key.
    if (mode == UpgradeMode::BadAccept) accept = wsAcceptValue(key + "x");
    std::string out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\n";
    if (mode != UpgradeMode::NoAccept) out += "Sec-WebSocket-Accept: " + accept + "\r\n";
    return out + "\r\n";
}

} // namespace vhub
