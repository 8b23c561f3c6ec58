// tarnWsProcessMessage on any sequence of messages a hub could send, against a ready link
// that has a synchronous and an asynchronous request open on channel 0. The input is a list
// of messages, each preceded by its length (one byte; messages are at most 2047 bytes, here
// at most 255). Whatever the messages do, the requests must end in a consistent state.
#include "core/tarncontext.h"
#include "core/tarnhash.h"
#include "core/tarnhub.h"
#include "core/tarnurl.h"
#include "transport/tarnws.h"

#include <stdlib.h>
#include <string.h>

namespace {

int discard(void *, const uint8_t *, int length, char *) {
    return length;
}

int callbacks;
void onReply(void *, const uint8_t *data, int length, tarnErrorCode, const char *) {
    if (length < 0 || (length > 0 && !data)) abort();
    callbacks++;
}

tarnHubRecord *freshHub() {
    static int runs;
    static tarnHubRecord *hub;
    if (runs++ % 1024 == 0 || !tarnContextGet()) {
        if (hub) tarnHubDestroy(hub);
        hub = nullptr;
        tarnapiStopAPI();
        tarnapiStartAPI(nullptr);
        if (tarnHubCreate("ws://user:pass@127.0.0.1:9", &hub, nullptr) < 0) abort();
        if (tarnWakeUpSocketStart(&hub->wakeUp, nullptr) < 0) abort();
        hub->ws->write = discard;
        tarnUrlRecord rec;
        tarnUrlGet(hub->url, &rec);
        hub->ws->userRef = rec.user;
        hub->ws->passRef = rec.password;
        // A device the notifications can name (hub number 1, function index 0).
        rec.path[0] = tarnDictPut("KNOB1", -1, 0);
        tarnStrRef knob = tarnDictPut("KNOB1", -1, 0);
        tarnWpRegister(knob, -1, -1, 0, tarnUrlIntern(&rec, 0), -1);
        tarnYpRegister(tarnDictPut("QuadratureDecoder", -1, 0), knob,
                       tarnDictPut("quadratureDecoder1", -1, 0), -1, 1, 0, nullptr);
        hub->notify.indexMap[1] = (uint8_t)tarnWpDeviceIndex(knob);
    }
    tarnWsLink *link = hub->ws;
    link->remoteVersion = 2;
    link->windowSize = TARN_WS_WINDOW_DEFAULT;
    link->rttMs = TARN_WS_RTT_DEFAULT;
    link->nextAsyncId = TARN_WS_ASYNC_ID_FIRST;
    link->authTime = tarnapiTickCount();
    tarnWsSetLinkState(link, WS_READY);
    tarnHubSetLinkState(hub, TARN_HUB_LINK_CONNECTED);
    // The wake-ups of earlier runs are never read by a link thread here.
    while (tarnWakeUpSocketDrain(&hub->wakeUp, nullptr) == 0) {
        tarnSocketWaitEntry e = {hub->wakeUp.listener, TARN_SOCKET_READ, 0};
        if (tarnSocketWait(&e, 1, 0) <= 0) break;
    }
    return hub;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tarnHubRecord *hub = freshHub();
    static const char get[] = "GET /api.json \r\n\r\n";
    tarnTcpRequest *sync = tarnReqNew(hub);
    tarnTcpRequest *async = tarnReqNew(hub);
    if (!sync || !async) abort();
    callbacks = 0;
    if (tarnReqOpen(sync, 0, get, sizeof get - 1, 20000, nullptr, nullptr, nullptr) < 0) abort();
    int asyncOpen = tarnReqOpen(async, 0, get, sizeof get - 1, 20000, onReply, nullptr, nullptr);
    if (asyncOpen < 0) abort();
    // From here the asynchronous request belongs to the link.
    tarnWsSendPump(hub, nullptr);

    tarnErrorCode rc = 0;
    size_t pos = 0;
    while (pos < size && rc >= 0) {
        size_t length = data[pos++];
        if (length > size - pos) length = size - pos;
        char errmsg[TARN_ERRMSG_SIZE];
        rc = tarnWsProcessMessage(hub, data + pos, (int)length, errmsg);
        pos += length;
        tarnWsSendPump(hub, nullptr);
    }
    // The link failure path ends whatever is left, as the link thread would.
    tarnWsEndRequests(hub, rc < 0 ? rc : TARN_IO_ERROR, "fuzz");
    if (callbacks != 1) abort(); // the asynchronous request ended exactly once
    tarnReqClose(sync);
    tarnReqFree(sync);
    for (int i = 0; i < TARN_WS_CHANNELS; i++)
        if (hub->ws->channels[i].queue) abort();
    return 0;
}
