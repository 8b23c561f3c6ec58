// The helper thread of an HTTP hub: it keeps the hub's notification stream open (GET
// /not.byn), decodes what arrives, completes the asynchronous requests of the hub's devices
// and pulls announced device logs.
#include "core/tarnapi_notify.h"

#include "core/tarnapi_requests.h"
#include "core/tarndebug.h"
#include "core/tarnhub.h"
#include "core/tarnurl.h"
#include "platform/thread.h"
#include "transport/tarntcp.h"

#include <stdio.h>
#include <string.h>

static const char *const TAG = "tarnapi";

#define FIRST_RETRY_DELAY_MS 500u
#define MAX_RETRY_DELAY_MS 8000u
#define KEEPALIVE_SILENCE_MS 6144u
#define SELECT_FAILURE_PAUSE_MS 1000u
#define PIECE_MAX 511
#define WAIT_MAX 64
#define HEADER_END "\r\n\r\n"
#define STREAM_OK "HTTP/1.1 200"

// Hands the decoder pointers into the record, so its changes to the position and the next
// enumeration time land in the hub itself. The serial is loaded atomically because another thread
// may set it.
int tarnDecodeNotification(tarnHubRecord *hub) {
    tarnNotifyTarget target = {&hub->notify, hub->url,
                               __atomic_load_n(&hub->hubSerial, __ATOMIC_RELAXED),
                               &hub->enumeration.nextEnumeration};
    return tarnNotifyDecode(&target);
}

// Gives the hub's name with its password masked, for use in log messages.
static void hubName(const tarnHubRecord *hub, char *out, int size) {
    tarnMaskUrlPassword(hub->name, out, size);
}

unsigned tarnNotifyRetryDelayMs(int failures) {
    unsigned delay = FIRST_RETRY_DELAY_MS;
    // One failure gives 500 ms, two give 1000 and five reach 8000. Leaving the loop at the limit
    // also keeps a long run of failures from overflowing the delay.
    for (int i = 1; i < failures && delay < MAX_RETRY_DELAY_MS; i++) delay *= 2;
    return delay < MAX_RETRY_DELAY_MS ? delay : MAX_RETRY_DELAY_MS;
}

// Stores what openStream checks before its next attempt: the number of failures in a row, the
// delay that follows from it and the time it starts from.
static void connectFailed(tarnHubRecord *hub, tarnErrorCode rc, const char *errmsg) {
    tarnHubNotify *st = &hub->notify;
    st->failureCount++;
    st->retryDelayMs = tarnNotifyRetryDelayMs(st->failureCount);
    st->lastFailure = tarnapiTickCount();
    tarnHubSetLastError(hub, rc, errmsg);
}

static void openStream(tarnHubRecord *hub) {
    tarnHubNotify *st = &hub->notify;
    // Returning early leaves the link disconnected, so the thread calls again on a later pass
    // until the delay has run out.
    if (st->failureCount > 0 && tarnapiTickCount() - st->lastFailure < st->retryDelayMs) return;
    char errmsg[TARN_ERRMSG_SIZE] = "";
    // The request object is created once and reused for every reconnection; closeStream closes it
    // without freeing it.
    if (!hub->http.notifyRequest) hub->http.notifyRequest = tarnReqNew(hub);
    tarnTcpRequest *req = hub->http.notifyRequest;
    if (!req) {
        connectFailed(hub, tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__), errmsg);
        return;
    }
    // Bytes left from the previous connection would otherwise stand in front of the new reply
    // header and spoil the search in checkHeader.
    tarnFifoClear(&st->fifo);
    char request[64];
    if (st->resume)
        snprintf(request, sizeof request, "GET /not.byn?abs=%u HTTP/1.1\r\n\r\n",
                 (unsigned)st->position);
    else
        strcpy(request, "GET /not.byn HTTP/1.1\r\n\r\n");
    tarnErrorCode rc = tarnReqOpen(req, (int64_t)(2 * tarnNetworkTimeoutMs()), request,
                                   (int)strlen(request), 0, nullptr, nullptr, errmsg);
    if (rc < 0) {
        connectFailed(hub, rc, errmsg);
        return;
    }
    st->resume = 1;
    tarnHubSetLinkState(hub, TARN_HUB_LINK_CONNECTING);
    st->lastData = tarnapiTickCount();
    // Each connection has to show a keep-alive of its own before silence counts against it.
    st->keepAliveSeen = 0;
}

static void closeStream(tarnHubRecord *hub, int linkState) {
    if (hub->http.notifyRequest) tarnReqClose(hub->http.notifyRequest);
    tarnHubSetLinkState(hub, linkState);
}

// In the connecting state: the reply header decides whether the hub streams notifications.
static void checkHeader(tarnHubRecord *hub) {
    tarnFifo *fifo = &hub->notify.fifo;
    int end = tarnFifoFind(fifo, HEADER_END, 4, 0);
    if (end == TARN_FIFO_NOT_FOUND) {
        // A header that fills the whole buffer is no notification stream either.
        if (tarnFifoFreeSpace(fifo) > 0) return;
    } else {
        char start[sizeof STREAM_OK - 1];
        // Only the first 12 bytes are compared, so the reason text behind the status code does not
        // matter.
        if (tarnFifoPeek(fifo, 0, start, (int)sizeof start) == (int)sizeof start &&
            memcmp(start, STREAM_OK, sizeof start) == 0) {
            // Removes the header and its four closing bytes only. Stream data that came in the
            // same read stays in the buffer for the decoder.
            tarnFifoPop(fifo, nullptr, end + 4);
            tarnHubSetLinkState(hub, TARN_HUB_LINK_CONNECTED);
            // Only a hub that streams counts as reached: one that hangs up before it answers
            // is asked again ever more slowly.
            hub->notify.failureCount = 0;
            hub->notify.retryDelayMs = FIRST_RETRY_DELAY_MS;
            return;
        }
    }
    char host[TARN_URL_HOST_SIZE] = "";
    tarnUrlDecode(hub->url, host, nullptr, nullptr, nullptr, nullptr, nullptr);
    tarnDebugLog(TAG, __LINE__, "Network hub %s cannot provide notifications", host);
    // The thread turns this state into closed on its next pass, and its loop never reopens a
    // closed link.
    tarnHubSetLinkState(hub, TARN_HUB_LINK_CLOSING);
}

// Moves what the stream brought into the notification buffer and decodes it.
static void readStream(tarnHubRecord *hub) {
    tarnHubNotify *st = &hub->notify;
    tarnTcpRequest *req = hub->http.notifyRequest;
    uint8_t piece[PIECE_MAX];
    for (;;) {
        // Looked at again on each pass because checkHeader may have given the hub up after the
        // previous piece.
        int state = tarnHubLinkState(hub);
        if (state != TARN_HUB_LINK_CONNECTING && state != TARN_HUB_LINK_CONNECTED) return;
        int room = tarnFifoFreeSpace(&st->fifo);
        if (room <= 0) return;
        // Reading no more than the free space means the push below cannot overflow the buffer.
        int n = tarnReqRead(req, piece, room < PIECE_MAX ? room : PIECE_MAX);
        if (n <= 0) return;
        tarnFifoPush(&st->fifo, piece, n);
        if (tarnHubLinkState(hub) == TARN_HUB_LINK_CONNECTING) checkHeader(hub);
        if (tarnHubLinkState(hub) == TARN_HUB_LINK_CONNECTED)
            while (tarnDecodeNotification(hub)) {
            }
        st->lastData = tarnapiTickCount();
    }
}

// After the wait: a stream that ended, failed or went silent is closed.
static void checkStreamEnd(tarnHubRecord *hub) {
    tarnHubNotify *st = &hub->notify;
    int state = tarnHubLinkState(hub);
    if (state != TARN_HUB_LINK_CONNECTING && state != TARN_HUB_LINK_CONNECTED) return;
    // Needs an earlier keep-alive, so a hub that never sends them is not cut off for being quiet.
    // No failure is recorded, and the next pass reconnects without a delay.
    if (st->keepAliveSeen && tarnapiTickCount() - st->lastData > KEEPALIVE_SILENCE_MS) {
        closeStream(hub, TARN_HUB_LINK_DISCONNECTED);
        return;
    }
    char errmsg[TARN_ERRMSG_SIZE] = "";
    int status = tarnReqStatus(hub->http.notifyRequest, errmsg);
    // Zero means the request is still running, a positive status that the other side ended it, and
    // a negative one is an error code.
    if (status == 0) return;
    char name[TARN_HUB_NAME_SIZE];
    hubName(hub, name, sizeof name);
    if (status > 0) {
        tarnFormatError(TARN_IO_ERROR, errmsg, "Connection closed by remote host", TAG, __LINE__);
        tarnDebugLog(TAG, __LINE__, "Disconnected from network hub %s (%s)\n", name, errmsg);
        closeStream(hub, TARN_HUB_LINK_DISCONNECTED);
        // A hub that closes before it has even answered would otherwise be asked again and
        // again without a pause.
        if (state == TARN_HUB_LINK_CONNECTING) connectFailed(hub, TARN_IO_ERROR, errmsg);
    } else if (status == TARN_UNAUTHORIZED) {
        tarnDebugLog(TAG, __LINE__, "Disconnected from network hub %s (%s)\n", name, errmsg);
        // Refused credentials lead to the closed state, not to a retry.
        closeStream(hub, TARN_HUB_LINK_CLOSING);
    } else {
        closeStream(hub, TARN_HUB_LINK_DISCONNECTED);
        connectFailed(hub, status, errmsg);
    }
}

static void pullDeviceLogs(tarnHubRecord *hub) {
    for (int i = 0; i < TARN_INDEX_MAP_SIZE; i++) {
        int deviceIndex = tarnIndexMapGet(hub->notify.indexMap, i);
        if (deviceIndex != TARN_INDEX_NONE) tarnDeviceLogPullOnHub(deviceIndex, hub, nullptr);
    }
}

// Each pass pulls logs, picks what to wait for, waits, and then handles what became ready. The
// loop ends when the thread state is no longer running; the wake-up socket lets a wait end early
// so that this is noticed.
void tarnHttpNotifyThread(void *arg) {
    tarnHubRecord *hub = (tarnHubRecord *)arg;
    tarnTcpRequest *wait[WAIT_MAX];
    while (tarnHubThreadState(hub) == TARN_HUB_THREAD_RUNNING) {
        pullDeviceLogs(hub);

        int count = 0;
        switch (tarnHubLinkState(hub)) {
        case TARN_HUB_LINK_CONNECTING:
        case TARN_HUB_LINK_CONNECTED:
            wait[count++] = hub->http.notifyRequest;
            break;
        case TARN_HUB_LINK_CLOSING:
            closeStream(hub, TARN_HUB_LINK_CLOSED);
            break;
        case TARN_HUB_LINK_DISCONNECTED:
            openStream(hub);
            // openStream may have failed or still be holding back, so the request is waited on
            // only if the link really is connecting.
            if (tarnHubLinkState(hub) == TARN_HUB_LINK_CONNECTING)
                wait[count++] = hub->http.notifyRequest;
            break;
        default:
            break;
        }
        // Entries before this index (none or one) are the notification stream, those after it
        // asynchronous requests. The two groups are finished in different ways below.
        int streams = count;
        count += tarnHubAsyncRequests(hub, wait + count, WAIT_MAX - count);

        char errmsg[TARN_ERRMSG_SIZE] = "";
        if (count == 0 && hub->wakeUp.listener == TARN_NO_SOCKET) {
            // Nothing to wait on: pace the retries instead of spinning.
            tarnSleepMs(FIRST_RETRY_DELAY_MS);
        } else if (tarnTcpMultiSelectReq(wait, count, &hub->wakeUp, errmsg) < 0) {
            tarnDebugLog(TAG, __LINE__, "tarnTcpMultiSelectReq failed (%s)\n", errmsg);
            tarnSleepMs(SELECT_FAILURE_PAUSE_MS);
        }

        // Finished and failed asynchronous requests are closed here; the stream is skipped because
        // checkStreamEnd decides about it.
        for (int i = streams; i < count; i++)
            if (tarnReqStatus(wait[i], nullptr) != 0) tarnReqClose(wait[i]);
        if (streams) {
            // Reading comes before the end check, so data that arrived just before the hub hung up
            // is still decoded.
            readStream(hub);
            checkStreamEnd(hub);
        }
    }
    int state = tarnHubLinkState(hub);
    // The range test depends on the order of the link states: connecting, closing and those
    // between them get closed, others stay as they are.
    if (state >= TARN_HUB_LINK_CONNECTING && state <= TARN_HUB_LINK_CLOSING)
        closeStream(hub, TARN_HUB_LINK_CLOSED);
}
