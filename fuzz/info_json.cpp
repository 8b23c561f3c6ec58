// A hub's info.json reply, as any host that answers on the hub's address may send it, and the
// protocol choice that follows.
#include "core/tarnapi.h"
#include "core/tarnhub.h"

#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return tarnapiStartAPI(nullptr) == TARN_SUCCESS ? 0 : 1;
}

static void check(bool ok) {
    if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The reply is exactly the bytes given, with no terminator behind them.
    char *reply = (char *)malloc(size ? size : 1);
    memcpy(reply, data, size);
    static tarnHubRecord hub;
    memset(&hub, 0, sizeof hub);
    strcpy(hub.name, "auto://user:password@hub.lan");
    hub.protocol = TARN_URL_PROTO_AUTO;
    char errmsg[TARN_ERRMSG_SIZE];
    tarnErrorCode rc = tarnHubParseInfoJson(reply, (int)size, hub.serial, hub.protocols,
                                            &hub.protocolCount, errmsg);
    check(rc <= 0 && strlen(hub.serial) < TARN_SERIAL_SIZE);
    check(hub.protocolCount >= 0 && hub.protocolCount <= TARN_HUB_PROTO_TABLE_SIZE);
    for (int i = 0; i < hub.protocolCount; i++)
        check(hub.protocols[i].code >= TARN_HUB_PROTO_HTTP &&
              hub.protocols[i].code <= TARN_HUB_PROTO_UNKNOWN);
    // Every entry is tried in turn until none is left.
    for (int attempt = 0; attempt <= TARN_HUB_PROTO_TABLE_SIZE + 1; attempt++) {
        if (tarnHubChooseProtocol(&hub, errmsg) < 0) break;
        check(hub.protocol == TARN_URL_PROTO_HTTP || hub.protocol == TARN_URL_PROTO_WS);
        if (!hub.serial[0]) break;
    }
    free(reply);
    return 0;
}
