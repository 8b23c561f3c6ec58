// What the hub answers to a request: the path and query of the request decide the reply
// bytes, independently of the connection that carried it.
#pragma once

#include "hubreply.h"

#include <string>

namespace vhub {

class Hub;
class Module;

class RequestHandler {
  public:
    // subdomain: a first path segment that clients may put before every path (empty: none).
    RequestHandler(Hub &hub, std::string subdomain);

    // The path of a request target without its query and subdomain.
    std::string localPath(const std::string &target) const;
    // Whether the request changes something (attribute writes, uploads).
    Access access(const HubRequest &request) const;
    // The caller holds the hub's lock.
    HubReply handle(const HubRequest &request, int64_t now);

  private:
    std::string stripSubdomain(const std::string &path) const;
    HubReply device(Module &m, const std::string &rest, const HubRequest &request, int64_t now);

    Hub &hub_;
    std::string subdomain_;
};

} // namespace vhub
