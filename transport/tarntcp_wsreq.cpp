// The request engine's WebSocket branches. Requests to a WebSocket hub travel over the hub's
// link and its channel sub-protocol; until that link carries requests, a request to such a
// hub is refused here with a clear message rather than left waiting.
#include "transport/tarntcp.h"

static const char *const TAG = "tarntcp";

tarnErrorCode tarnWsReqQueue(tarnTcpRequest *req, uint64_t timeoutMs, char *errmsg) {
    (void)req;
    (void)timeoutMs;
    return tarnFormatError(TARN_NOT_SUPPORTED, errmsg,
                           "Requests over the WebSocket link are not available", TAG, __LINE__);
}

void tarnWsReqChannelClose(tarnTcpRequest *req) {
    (void)req;
}

void tarnWsReqDequeue(tarnTcpRequest *req) {
    (void)req;
}

void tarnWsReqRelease(tarnTcpRequest *req) {
    (void)req;
}

int tarnWsHubHasPending(tarnHubRecord *hub) {
    (void)hub;
    return 0;
}
