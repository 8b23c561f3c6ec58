/*
 * Moves bytes between a socket and a WsLink, which holds the protocol state. Each pass sends the
 * link's pending output, checks whether to end, reads input unless the link has paused reading,
 * and then ticks the link.
 */
#include "wsconnection.h"

#include "clock.h"
#include "posix/net.h"
#include "wslink.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace vhub {

namespace {
const int kSendTimeoutMs = 10000;
const int kPollMs = 20;
} // namespace

bool runWsConnection(int fd, WsLink &link, const std::string &early,
                     const std::function<bool()> &mustStop) {
    link.start(nowMs());
    // Bytes that arrived together with the handshake are no longer in the socket, so they must
    // reach the link before anything read later.
    if (!early.empty()) link.receive(early, nowMs());
    std::string received;
    while (true) {
        // Output is sent before the end checks, so what the link queued last still goes out before
        // a finished link returns true.
        std::string out = link.takeOutput();
        if (!out.empty() && !sendAll(fd, out, kSendTimeoutMs)) return false;
        if (link.dropped() || mustStop()) return false;
        if (link.finished()) return true;
        const int64_t now = nowMs();
        if (link.readPaused(now)) {
            // While paused the socket is left unread, so the sleep takes the place of the poll as
            // the loop's pace.
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        } else {
            int ready = waitReadable(fd, kPollMs);
            if (ready < 0) return false;
            if (ready == 1) {
                received.clear();
                long n = receiveSome(fd, received, 64 * 1024);
                if (n == 0) {
                    link.peerClosed();
                    return false;
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    link.peerClosed();
                    return false;
                }
                if (n > 0) link.receive(received, nowMs());
            }
        }
        link.tick(nowMs());
    }
}

} // namespace vhub
