// The WebSocket opening handshake on the hub's HTTP port: which upgrade requests the hub
// takes, and what it answers.
#pragma once

#include <string>

namespace vhub {

struct HttpRequest;

// Sec-WebSocket-Accept for a client key: base64 of the SHA-1 digest of the key followed by
// the protocol's fixed GUID.
std::string wsAcceptValue(const std::string &key);

// Faults a test can put on the handshake, to see how clients take a broken hub.
enum class UpgradeMode { Normal, BadAccept, NoAccept, Status };

// Checks an upgrade request whose path (without subdomain) is path. On success key receives
// the client's key; otherwise status and reason give the HTTP error to answer with, and
// extraHeaders what that answer must add.
bool checkUpgrade(const HttpRequest &request, const std::string &path, std::string &key,
                  int &status, std::string &reason, std::string &extraHeaders);

// The 101 reply, or its broken forms.
std::string upgradeReply(const std::string &key, UpgradeMode mode);

} // namespace vhub
