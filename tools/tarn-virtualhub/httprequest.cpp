/*
 * Cuts HTTP requests out of a connection's receive buffer and answers questions about them.
 * parseRequest() is called again as bytes arrive: it starts over from the front each time, checks
 * the head, works out where the body ends, and removes the request only when it is whole. Bytes
 * after it stay in the buffer for the next call. multipartBoundary() supplies the delimiter that
 * ends a body sent without a length.
 */
#include "httprequest.h"

#include <cctype>
#include <cstdlib>

namespace vhub {

namespace {

bool equalsNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    // The casts matter: tolower() is undefined for the negative values that bytes above 127 have
    // where char is signed.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

ParseResult fail(int &status, std::string &reason, int code, const char *text) {
    status = code;
    reason = text;
    return ParseResult::Failed;
}

} // namespace

std::string HttpRequest::header(const std::string &name) const {
    // The first match wins when a header is repeated. An absent header and one with an empty value
    // look the same to the caller.
    for (const auto &h : headers)
        if (equalsNoCase(h.first, name)) return h.second;
    return "";
}

bool HttpRequest::keepAlive() const {
    if (!version.empty() || method != "GET") return false;
    if (target.size() < 2 || target.compare(target.size() - 2, 2, "&.") != 0) return false;
    return !equalsNoCase(trim(header("Connection")), "close");
}

std::string multipartBoundary(const std::string &contentType) {
    size_t semi = contentType.find(';');
    // Without a semicolon semi is npos, so substr() takes the whole text as the media type.
    if (!equalsNoCase(trim(contentType.substr(0, semi)), "multipart/form-data")) return "";
    size_t pos = contentType.find("boundary=", semi == std::string::npos ? 0 : semi);
    if (pos == std::string::npos) return "";
    std::string b = contentType.substr(pos + 9);
    size_t end = b.find(';');
    b = trim(b.substr(0, end));
    // Quotes are removed only as a pair. A boundary over 70 characters counts as none, like a
    // missing one.
    if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
    return b.size() <= 70 ? b : "";
}

ParseResult parseRequest(std::string &buffer, bool peerClosed, const RequestLimits &limits,
                         HttpRequest &out, int &status, std::string &reason) {
    // Empty lines before a request are ignored; the library's uploads may leave one behind.
    size_t skip = buffer.find_first_not_of("\r\n");
    // Nothing but line breaks is no request yet, even when the peer has closed, so a connection
    // ending between requests gives no error.
    if (skip == std::string::npos) {
        buffer.clear();
        return ParseResult::NeedMore;
    }
    if (skip) buffer.erase(0, skip);

    size_t headEnd = buffer.find("\r\n\r\n");
    // headLen counts the four bytes of the blank line that ends the head, so it is also the offset
    // of the body.
    size_t headLen = headEnd == std::string::npos ? 0 : headEnd + 4;
    if (headEnd == std::string::npos) {
        if (buffer.size() > limits.maxHead)
            return fail(status, reason, 431, "Request Header Fields Too Large");
        if (peerClosed) return fail(status, reason, 400, "Bad Request");
        return ParseResult::NeedMore;
    }
    if (headLen > limits.maxHead)
        return fail(status, reason, 431, "Request Header Fields Too Large");

    HttpRequest r;
    r.head = buffer.substr(0, headEnd);
    size_t lineEnd = r.head.find("\r\n");
    r.requestLine = r.head.substr(0, lineEnd);
    for (char c : r.head)
        if ((unsigned char)c < 0x20 && c != '\r' && c != '\n' && c != '\t')
            return fail(status, reason, 400, "Bad Request");

    // Runs of spaces count as one separator. "GET /api" gives two words and leaves version empty,
    // which keepAlive() relies on; a third word must be a known version.
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < r.requestLine.size()) {
        size_t end = r.requestLine.find(' ', pos);
        if (end == std::string::npos) end = r.requestLine.size();
        if (end > pos) words.push_back(r.requestLine.substr(pos, end - pos));
        pos = end + 1;
    }
    if (words.size() < 2 || words.size() > 3) return fail(status, reason, 400, "Bad Request");
    r.method = words[0];
    r.target = words[1];
    if (words.size() == 3) {
        r.version = words[2];
        if (r.version != "HTTP/1.1" && r.version != "HTTP/1.0")
            return fail(status, reason, 505, "HTTP Version Not Supported");
    }
    if (r.target.empty() || r.target[0] != '/') return fail(status, reason, 400, "Bad Request");
    if (r.method != "GET" && r.method != "POST")
        return fail(status, reason, 501, "Not Implemented");

    // A request line without headers leaves pos at the end, and the loop does not run. A line
    // starting with a space or tab is refused, so a header cannot continue on a second line.
    pos = lineEnd == std::string::npos ? r.head.size() : lineEnd + 2;
    while (pos < r.head.size()) {
        size_t end = r.head.find("\r\n", pos);
        if (end == std::string::npos) end = r.head.size();
        std::string line = r.head.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
            return fail(status, reason, 400, "Bad Request");
        r.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }

    size_t bodyLen = 0;
    std::string length = r.header("Content-Length");
    std::string boundary = multipartBoundary(r.header("Content-Type"));
    if (!r.header("Transfer-Encoding").empty()) return fail(status, reason, 501, "Not Implemented");
    if (!length.empty()) {
        // Only digits are let through, at most 12, so strtoull() can neither see a sign nor
        // overflow.
        if (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 12)
            return fail(status, reason, 400, "Bad Request");
        bodyLen = (size_t)std::strtoull(length.c_str(), nullptr, 10);
        if (bodyLen > limits.maxBody) return fail(status, reason, 413, "Payload Too Large");
        if (buffer.size() - headLen < bodyLen) {
            if (peerClosed) return fail(status, reason, 400, "Bad Request");
            return ParseResult::NeedMore;
        }
    } else if (r.method == "POST" && !boundary.empty()) {
        // No length given: the body runs to the multipart closing delimiter.
        std::string closing = "--" + boundary + "--";
        size_t end = buffer.find(closing, headLen);
        if (end == std::string::npos) {
            if (buffer.size() - headLen > limits.maxBody)
                return fail(status, reason, 413, "Payload Too Large");
            if (peerClosed) return fail(status, reason, 400, "Bad Request");
            return ParseResult::NeedMore;
        }
        // With a 50 byte head, boundary "AB" and the closing delimiter at 200, the body is 200 + 6
        // - 50 = 156 bytes. A line break after it is taken along if it has arrived; if it comes
        // later, the next call skips it as an empty line.
        bodyLen = end + closing.size() - headLen;
        if (buffer.compare(headLen + bodyLen, 2, "\r\n") == 0) bodyLen += 2;
    }
    r.body = buffer.substr(headLen, bodyLen);
    buffer.erase(0, headLen + bodyLen);
    // The caller's request is assigned only here, so it stays untouched on NeedMore and Failed.
    out = std::move(r);
    return ParseResult::Complete;
}

} // namespace vhub
