/*
 * Turns a finished reply into the bytes sent to the client, choosing between the short form and a
 * full HTTP/1.1 reply.
 */
#include "hubreply.h"

namespace vhub {

std::string statusText(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    }
    // A status without a case still gets a reason phrase, so the status line stays complete.
    return "Error";
}

std::string frameReply(const HubReply &reply, bool versioned, bool keepAlive,
                       const std::string &extraHeaders) {
    // Only a success can be short: an error goes out with its status line even when the request
    // had no version. The keep-alive form carries no body, so reply.body is dropped there.
    if (reply.status == 200 && !versioned) {
        if (keepAlive) return "0K\r\n\r\n\r\n";
        return "OK\r\n\r\n" + reply.body;
    }
    // The extra headers are followed directly by the blank line, so each of them must end with its
    // own line break. Content-Length counts bytes, not characters.
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + statusText(reply.status) +
                      "\r\nContent-Type: " + reply.contentType +
                      "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                      "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    return out + reply.body;
}

} // namespace vhub
