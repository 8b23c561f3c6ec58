// The link thread of a WebSocket hub: connects, upgrades, runs the sub-protocol on what it
// receives and the send pump after each receive step, and reconnects with a growing delay.
#include "transport/tarnws.h"

#include "core/tarndebug.h"
#include "core/tarnerror.h"
#include "core/tarnhub.h"
#include "core/tarnmemory.h"
#include "core/tarnurl.h"
#include "platform/thread.h"
#include "transport/tarntcp.h"

#include <stdlib.h>
#include <string.h>

// Keeps one WebSocket connection of a hub alive: it connects, sends the upgrade request, then
// alternates between receiving and pumping queued requests until the link fails or the hub stops.
// tarnWsThread is the outer loop and calls tarnWsOpen before each runConnection, which relies on
// the socket, key and attempt time set up there. Received bytes go through rxFifo to
// tarnWsProcessReceived, which moves the link state on. Failures pass through linkFailure, which
// either schedules a retry with a longer delay or puts the hub into closing, which ends the outer
// loop.
#define CONNECT_TIMEOUT_MS 1000
#define IDLE_WAIT_MS 1000
#define RETRY_STEP_MS 100
#define SUBDOMAIN_MAX 31

// Each thread has its own copy, set for the length of tarnWsThread. Queueing code asks through
// tarnWsIsLinkThread, since the link thread must not wait for a queue that it drains itself.
static thread_local const tarnHubRecord *linkThreadHub;

int tarnWsIsLinkThread(const tarnHubRecord *hub) {
    return hub && linkThreadHub == hub;
}

// With a first delay of d, failures 1, 2 and 3 give d, 2d and 4d, up to the maximum. Zero failures
// also give d. The loop stops once the cap is reached, so a large count cannot overflow the delay.
uint32_t tarnWsRetryDelay(int failures) {
    uint32_t delay = TARN_WS_RETRY_FIRST_MS;
    for (int i = 1; i < failures && delay < TARN_WS_RETRY_MAX_MS; i++) delay *= 2;
    return delay < TARN_WS_RETRY_MAX_MS ? delay : TARN_WS_RETRY_MAX_MS;
}

// The hub's state moves on unless the core has begun closing it meanwhile.
static void moveHubState(tarnHubRecord *hub, int state) {
    // A failed exchange reloads current, so the closing states are tested again before the next
    // try.
    int current = tarnHubLinkState(hub);
    while (current != TARN_HUB_LINK_CLOSING && current != TARN_HUB_LINK_CLOSED &&
           !__atomic_compare_exchange_n(&hub->linkState, &current, state, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
    }
}

static int threadRunning(tarnHubRecord *hub) {
    return tarnHubThreadState(hub) == TARN_HUB_THREAD_RUNNING;
}
static int hubClosing(tarnHubRecord *hub) {
    return tarnHubLinkState(hub) == TARN_HUB_LINK_CLOSING;
}

static int parseIPv4(const char *text, uint32_t *address) {
    uint8_t parts[4];
    int n = 0;
    const char *p = text;
    while (n < 4) {
        if (*p < '0' || *p > '9') return 0;
        int v = 0, digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) v = v * 10 + (*p++ - '0'), digits++;
        if (v > 255) return 0;
        parts[n++] = (uint8_t)v;
        // n has already been raised, so a dot is required after the first three parts but not
        // after the fourth.
        if (n < 4 && *p++ != '.') return 0;
    }
    if (*p) return 0;
    memcpy(address, parts, 4); // network byte order
    return 1;
}

// Resets what belonged to the previous connection, then resolves, connects and writes the upgrade
// request. The reply is not awaited here; runConnection reads it. The new socket is stored in the
// link only after the request has gone out, so each earlier failure has to close it itself.
tarnErrorCode tarnWsOpen(tarnHubRecord *hub, char *errmsg) {
    tarnWsLink *link = hub->ws;
    tarnWsSetLinkState(link, WS_CLOSED);
    // Callers draw identifiers under this lock in tarnWsQueueRequest.
    tarnLockEnter(hub->lock);
    link->nextAsyncId = TARN_WS_ASYNC_ID_FIRST;
    tarnLockLeave(hub->lock);
    link->remoteVersion = 0;
    link->remoteNonce = link->localNonce = 0;
    link->nextSendTime = link->authTime = 0;
    link->rttMs = link->windowSize = link->uploadRate = 0;
    if (link->socket != TARN_NO_SOCKET) tarnSocketClose(link->socket);
    link->socket = TARN_NO_SOCKET;

    char host[TARN_URL_HOST_SIZE], subdomain[TARN_URL_PART_MAX + 1];
    int kind = tarnUrlDecode(hub->url, host, nullptr, nullptr, nullptr, nullptr, subdomain);
    uint32_t address = 0;
    if (kind == TARN_URL_IP) {
        if (!parseIPv4(host, &address))
            return tarnFormatError(TARN_IO_ERROR, errmsg, "not an IP hub", TARN_WS_TAG, __LINE__);
    } else if (kind == TARN_URL_HOSTNAME) {
        // Cleared so that text left by the caller is not taken for the resolver's message below.
        if (errmsg) errmsg[0] = 0;
        address = tarnTcpResolveHub(hub->url, errmsg);
        // An answer without IPv4 address comes back without a message.
        if (!address)
            return errmsg && errmsg[0]
                       ? TARN_IO_ERROR
                       : tarnFormatError(TARN_IO_ERROR, errmsg, nullptr, TARN_WS_TAG, __LINE__);
    } else {
        return tarnFormatError(TARN_IO_ERROR, errmsg, "not an IP hub", TARN_WS_TAG, __LINE__);
    }
    if (hub->protocol != TARN_URL_PROTO_WS)
        return tarnFormatError(TARN_IO_ERROR, errmsg, "not a WebSocket url", TARN_WS_TAG, __LINE__);

    char requestLine[64];
    // Subdomain "a" gives "GET /a/not.byn", an empty one "GET /not.byn". With the subdomain cut to
    // 31 characters the line has at most 44, which fits the buffer.
    tarnFormat(requestLine, sizeof requestLine, "GET %s%.*s/not.byn", subdomain[0] ? "/" : "",
               SUBDOMAIN_MAX, subdomain);
    tarnSocket s;
    tarnErrorCode rc = tarnTcpConnect(address, hub->port, CONNECT_TIMEOUT_MS, &s, errmsg);
    if (rc < 0) return rc;

    tarnUrlRecord rec;
    if (tarnUrlGet(hub->url, &rec) == 0) {
        link->userRef = rec.user;
        link->passRef = rec.password;
    } else {
        // References from an earlier connection must not outlive a URL that no longer yields a
        // record.
        link->userRef = link->passRef = TARN_INVALID_REF;
    }

    // The key stays in the link because upgradeReply checks the hub's answer against it.
    int keyLength = tarnWsMakeKey(requestLine, (int)strlen(requestLine), link->key);
    if (keyLength < 0) {
        tarnSocketClose(s);
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Unable to draw a random number", TARN_WS_TAG,
                               __LINE__);
    }
    link->keyLen = keyLength;
    char request[512];
    int length = tarnFormat(request, sizeof request,
                            "%s HTTP/1.1\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Tarnwick\r\n"
                            "Sec-WebSocket-Key: %s\r\nConnection: keep-alive, Upgrade\r\n"
                            "Upgrade: websocket\r\nHost: %s\r\n\r\n",
                            requestLine, link->key, host);
    if (length < 0) {
        tarnSocketClose(s);
        return tarnFormatError(TARN_IO_ERROR, errmsg, nullptr, TARN_WS_TAG, __LINE__);
    }
    int written = tarnTcpWriteAll(s, request, length, errmsg);
    if (written < 0) {
        tarnSocketClose(s);
        return written;
    }
    link->socket = s;
    return 0;
}

// Returns the number of bytes added to rxFifo, 0 when the wait ended without any, or a negative
// code. A wake-up also ends the wait with 0, which lets the caller go on to the send pump.
int tarnWsReceive(tarnWsLink *link, int waitMs, WakeUpSocket *wake, char *errmsg) {
    if (link->socket == TARN_NO_SOCKET)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TARN_WS_TAG, __LINE__);
    tarnSocketWaitEntry entries[2];
    int count = 0, socketEntry = -1, wakeEntry = -1;
    int room = tarnFifoFreeSpace(&link->rxFifo);
    // A full buffer is not read from: waiting on the socket would then return at once.
    if (room > 0) {
        socketEntry = count;
        entries[count++] = {link->socket, TARN_SOCKET_READ, 0};
    }
    if (wake && wake->listener != TARN_NO_SOCKET) {
        wakeEntry = count;
        entries[count++] = {wake->listener, TARN_SOCKET_READ, 0};
    }
    // With nothing to wait on, the sleep keeps the caller's loop from spinning.
    if (count == 0) {
        tarnSleepMs((unsigned)waitMs);
        return 0;
    }
    if (tarnSocketWait(entries, count, waitMs) < 0)
        return tarnTcpSocketError(__LINE__, tarnSocketLastError(), errmsg);
    // The signal is drained, or the next wait would return at once again.
    if (wakeEntry >= 0 && entries[wakeEntry].ready) {
        tarnErrorCode rc = tarnWakeUpSocketDrain(wake, errmsg);
        if (rc < 0) return rc;
    }
    if (socketEntry < 0 || !entries[socketEntry].ready) return 0;
    uint8_t bytes[TARN_WS_RX_SIZE];
    // Reading no more than the free space ensures that the push below has room for all of it.
    int n =
        tarnSocketRecv(link->socket, bytes, room < (int)sizeof bytes ? room : (int)sizeof bytes);
    // Zero bytes on a readable socket mean that the peer closed the connection.
    if (n == 0) return tarnFormatError(TARN_NO_MORE_DATA, errmsg, nullptr, TARN_WS_TAG, __LINE__);
    if (n < 0) {
        int error = tarnSocketLastError();
        if (tarnSocketWouldBlock(error)) return 0;
        return tarnTcpSocketError(__LINE__, error, errmsg);
    }
    tarnFifoPush(&link->rxFifo, bytes, n);
    return n;
}

// Closing a connection: the socket, what it left unread, the hub back to disconnected.
static void closeConnection(tarnHubRecord *hub) {
    tarnWsLink *link = hub->ws;
    if (link->socket != TARN_NO_SOCKET) tarnSocketClose(link->socket);
    link->socket = TARN_NO_SOCKET;
    // Leftover bytes would otherwise be read as the start of the next upgrade reply.
    tarnFifoClear(&link->rxFifo);
    tarnWsSetLinkState(link, WS_CLOSED);
    moveHubState(hub, TARN_HUB_LINK_DISCONNECTED);
}

static void countFailure(tarnWsLink *link) {
    link->attemptCount++;
    link->retryDelayMs = tarnWsRetryDelay(link->attemptCount);
}

// The connection is closed before its requests are ended, so that a caller who is woken by
// the failure finds the hub no longer connected.
static void linkFailure(tarnHubRecord *hub, tarnErrorCode code, const char *errmsg, int permanent) {
    tarnHubSetLastError(hub, code, errmsg);
    // Closing is set before closeConnection, whose moveHubState then leaves it alone, and the
    // thread makes no further attempt. Other errors only lengthen the retry delay.
    if (code == TARN_UNAUTHORIZED || permanent)
        tarnHubSetLinkState(hub, TARN_HUB_LINK_CLOSING);
    else
        countFailure(hub->ws);
    closeConnection(hub);
    tarnWsEndRequests(hub, code, errmsg);
}

// Waits out the retry delay, in short steps so that a stop request is seen at once.
static void waitBeforeRetry(tarnHubRecord *hub) {
    uint64_t start = tarnapiTickCount();
    while (threadRunning(hub) && !hubClosing(hub)) {
        uint64_t elapsed = tarnapiTickCount() - start;
        if (elapsed >= hub->ws->retryDelayMs) break;
        // With 250 ms left the sleeps are about 100, 100 and 50 ms.
        uint64_t left = hub->ws->retryDelayMs - elapsed;
        tarnSleepMs((unsigned)(left < RETRY_STEP_MS ? left : RETRY_STEP_MS));
    }
}

static int anyRequestInFlight(tarnHubRecord *hub) {
    return tarnWsHasPending(hub);
}

// One connection, from the upgrade request to its end.
static void runConnection(tarnHubRecord *hub, tarnWsMessage *msg) {
    tarnWsLink *link = hub->ws;
    char errmsg[TARN_ERRMSG_SIZE];
    moveHubState(hub, TARN_HUB_LINK_CONNECTING);
    tarnWsSetLinkState(link, WS_UPGRADING);
    link->authTime = 0;
    link->rttMs = TARN_WS_RTT_DEFAULT;
    link->windowSize = TARN_WS_WINDOW_DEFAULT;
    // The message buffer is reused across connections, so a half-assembled message must not be
    // continued by the new hub stream.
    tarnWsMessageReset(msg);
    // A new connection starts a new stream: a line torn by the old one would be glued to the
    // first line of the new one, and the watchdog counts from the connection, not from the
    // last bytes of the old one.
    tarnFifoClear(&hub->notify.fifo);
    // The watchdog below stays off until this flag is set again.
    hub->notify.keepAliveSeen = 0;
    link->lastRecvTime = tarnapiTickCount();

    for (;;) {
        uint64_t now = tarnapiTickCount();
        int waitMs = IDLE_WAIT_MS;
        // If the pump may send again in 40 ms, the wait is 40 ms instead of the full second. A
        // time already past, or 0, leaves the full wait.
        if (link->nextSendTime >= now && link->nextSendTime - now < IDLE_WAIT_MS)
            waitMs = (int)(link->nextSendTime - now);
        errmsg[0] = 0;
        int permanent = 0;
        int n = tarnWsReceive(link, waitMs, &hub->wakeUp, errmsg);
        tarnErrorCode rc = n < 0 ? n : 0;
        // The wait may have taken up to a second, so the time is read again before the time-outs
        // are judged.
        now = tarnapiTickCount();
        if (n > 0) {
            link->lastRecvTime = now;
            rc = tarnWsProcessReceived(hub, msg, &permanent, errmsg);
        }
        // A hub that takes the connection but never completes the handshake is retried.
        if (rc == 0 && tarnWsLinkState(link) != WS_READY &&
            now - link->lastAttemptTime > TARN_WS_HANDSHAKE_MS)
            rc = tarnFormatError(TARN_TIMEOUT, errmsg, "Timeout", TARN_WS_TAG, __LINE__);

        // Without an error of its own, a silent link is closed without counting a failure or
        // recording a last error, and tarnWsEndRequests turns status 0 into a time-out for the
        // requests still open.
        if (hub->notify.keepAliveSeen && now - link->lastRecvTime > TARN_WS_WATCHDOG_MS) {
            if (rc < 0) {
                linkFailure(hub, rc, errmsg, permanent);
            } else {
                closeConnection(hub);
                tarnWsEndRequests(hub, 0, "");
            }
            return;
        }
        // Runs even when nothing was received, since a wake-up may announce a newly queued
        // request.
        if (rc >= 0) rc = tarnWsSendPump(hub, errmsg);
        if (rc < 0) {
            linkFailure(hub, rc, errmsg, permanent);
            return;
        }
        // A stop request does not cut off work: the loop goes on until no queued request is
        // pending, or the link fails.
        if ((!threadRunning(hub) || hubClosing(hub)) && !anyRequestInFlight(hub)) break;
    }
    closeConnection(hub);
}

void tarnWsThread(void *arg) {
    tarnHubRecord *hub = (tarnHubRecord *)arg;
    tarnWsLink *link = hub->ws;
    linkThreadHub = hub;
    tarnWsMessage *msg = (tarnWsMessage *)malloc(sizeof *msg);
    char errmsg[TARN_ERRMSG_SIZE];
    // If the message buffer could not be allocated, the loop is skipped and the hub still ends up
    // closed.
    while (link && msg && threadRunning(hub)) {
        if (hubClosing(hub)) break;
        if (link->attemptCount > 0) {
            waitBeforeRetry(hub);
            if (hubClosing(hub) || !threadRunning(hub)) break;
        }
        errmsg[0] = 0;
        tarnErrorCode rc = tarnWsOpen(hub, errmsg);
        // Taken after tarnWsOpen, so the time spent resolving and connecting does not count
        // against the handshake limit.
        link->lastAttemptTime = tarnapiTickCount();
        if (rc < 0) {
            tarnHubSetLastError(hub, rc, errmsg);
            // The raised attempt count makes the next turn wait before it connects again.
            countFailure(link);
            continue;
        }
        runConnection(hub, msg);
    }
    free(msg);
    tarnHubSetLinkState(hub, TARN_HUB_LINK_CLOSED);
    linkThreadHub = nullptr;
}
