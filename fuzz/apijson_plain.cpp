// The plain api.json decoder on any reply a hub could send: it must never read outside the
// reply, whatever the directory ends up holding.
#include "core/tarnapi_enum.h"
#include "core/tarncontext.h"
#include "core/tarnurl.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A fresh core now and then, so that the directory does not stay full of earlier inputs.
tarnUrlRef freshHub() {
    static int runs;
    static tarnUrlRef hub = TARN_INVALID_REF;
    if (runs++ % 256 == 0 || !tarnContextGet()) {
        tarnapiStopAPI();
        tarnapiStartAPI(nullptr);
        tarnUrlRecord rec;
        tarnUrlClear(&rec);
        rec.host = tarnDictPut("127.0.0.1", -1, 0);
        rec.port = 4444;
        rec.protocol = TARN_URL_PROTO_HTTP;
        hub = tarnUrlIntern(&rec, 0);
    }
    return hub;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tarnUrlRef hub = freshHub();
    // A copy of exactly the input, so that any read past its end is caught.
    char *reply = (char *)malloc(size ? size : 1);
    memcpy(reply, data, size);
    uint8_t indexMap[TARN_INDEX_MAP_SIZE];
    memset(indexMap, TARN_INDEX_NONE, sizeof indexMap);
    tarnApiJsonScan scan;
    tarnApiJsonScanInit(&scan, hub, indexMap);
    scan.knownCount = tarnWpListByHub(hub, scan.known);
    if (scan.knownCount > TARN_WP_LIST_MAX) scan.knownCount = TARN_WP_LIST_MAX;
    char errmsg[TARN_ERRMSG_SIZE];
    tarnApiJsonDecodePlain(&scan, reply, (int)size, errmsg);
    free(reply);
    return 0;
}
