// The request engine's WebSocket branches: a request to a WebSocket hub travels over the
// hub's link and its channels (transport/tarnws*).
#include "transport/tarntcp.h"

#include "transport/tarnws.h"

#include <stdlib.h>

tarnErrorCode tarnWsReqQueue(tarnTcpRequest *req, uint64_t timeoutMs, char *errmsg) {
    return tarnWsQueueRequest(req, timeoutMs, errmsg);
}

void tarnWsReqChannelClose(tarnTcpRequest *req) {
    tarnWsCloseRequest(req);
}

void tarnWsReqDequeue(tarnTcpRequest *req) {
    tarnWsUnlinkRequest(req);
}

void tarnWsReqRelease(tarnTcpRequest *req) {
    free(req->sendBuf);
    req->sendBuf = nullptr;
}

int tarnWsHubHasPending(tarnHubRecord *hub) {
    return tarnWsHasPending(hub);
}
