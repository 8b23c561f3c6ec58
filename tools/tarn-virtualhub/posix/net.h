// Socket helpers for the hub's servers.
#pragma once

#include <string>

namespace vhub {

// A listening TCP socket on address:port (port 0: any); -1 with error on failure.
int listenTcp(const std::string &address, int port, std::string &error);
// A listening UNIX socket at path (an old socket file there is replaced).
int listenUnix(const std::string &path, std::string &error);
int boundPort(int fd);
// Waits up to timeoutMs until fd is readable; 1 readable, 0 not, -1 error.
int waitReadable(int fd, int timeoutMs);
// Sends everything, waiting at most timeoutMs for room each time; false on failure.
bool sendAll(int fd, const std::string &data, int timeoutMs);
// Reads what is there (up to max bytes): the count, 0 when the peer closed, -1 on error or
// nothing available.
long receiveSome(int fd, std::string &into, size_t max);
// Ends a connection politely: no more sending, a short drain of what the peer still sends,
// then close.
void closeGracefully(int fd);
void closeSocket(int fd);
void shutdownSocket(int fd);

} // namespace vhub
