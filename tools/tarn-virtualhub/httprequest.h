// Reading HTTP requests as clients send them: the library's request lines come with or
// without a protocol version, its uploads without a Content-Length (the multipart closing
// delimiter ends them), and anything at all may arrive from elsewhere.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vhub {

struct HttpRequest {
    std::string requestLine;
    std::string method;
    std::string target;
    // "HTTP/1.1", "HTTP/1.0", or empty for a request line without version.
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string head;
    std::string body;

    // Header value by name (case-insensitive); empty when absent.
    std::string header(const std::string &name) const;
    // The library's keep-alive form: a request line without version whose target ends in
    // "&.", sent without "Connection: close". The hub answers "0K" and keeps the connection.
    bool keepAlive() const;
};

struct RequestLimits {
    size_t maxHead = 16 * 1024;
    size_t maxBody = 4 * 1024 * 1024;
};

enum class ParseResult { NeedMore, Complete, Failed };

// Takes one request from the front of buffer. On Failed, status and reason tell the HTTP
// error to answer with; on Complete the request's bytes are removed from the buffer.
// peerClosed tells that no more bytes will come.
ParseResult parseRequest(std::string &buffer, bool peerClosed, const RequestLimits &limits,
                         HttpRequest &out, int &status, std::string &reason);

// The boundary of a multipart/form-data content type, or empty.
std::string multipartBoundary(const std::string &contentType);

} // namespace vhub
