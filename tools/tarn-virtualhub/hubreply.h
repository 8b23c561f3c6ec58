// A request as the hub's request handling sees it, whatever carried it (HTTP now, the
// WebSocket channel later), and the reply it produces before any framing.
#pragma once

#include <cstdint>
#include <string>

namespace vhub {

struct HubRequest {
    std::string method;
    std::string target;
    std::string contentType;
    std::string body;
};

struct HubReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    // The request asks for the notification stream; the carrier streams it.
    bool notificationStream = false;
    bool resume = false;
    uint32_t resumeFrom = 0;
};

// Open: info.json, which clients fetch with a one-shot download that cannot authenticate;
// it names only the hub and its protocols.
enum class Access { Open, Read, Write };

std::string statusText(int status);

// The bytes of a reply on a request-per-connection carrier. A request line without version
// gets the short success form ("OK" and a blank line before the body, or "0K" and three line
// ends to finish a keep-alive request); everything else is an HTTP/1.1 reply.
std::string frameReply(const HubReply &reply, bool versioned, bool keepAlive,
                       const std::string &extraHeaders = "");

} // namespace vhub
