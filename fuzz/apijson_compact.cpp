// The compact api.json decoder on any reply, read against a fixed plain reference.
#include "core/tarnapi_enum.h"
#include "core/tarncontext.h"
#include "core/tarnurl.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Holds the HTTP header as well as the JSON body, and covers nested arrays, empty strings and both
// service lists. The decoder gets its size minus one, which leaves out the closing zero.
const char kReference[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
    "{\"module\":{\"productName\":\"TarnHub-Ethernet\",\"serialNumber\":\"HUB1\","
    "\"firmwareRelease\":\"61020\",\"upTime\":55},"
    "\"network\":{\"logicalName\":\"\",\"adminPassword\":\"\",\"list\":[1,[2]]},"
    "\"hubPort1\":{\"logicalName\":\"KNOB1\",\"enabled\":1},"
    "\"services\":{\"whitePages\":["
    "{\"serialNumber\":\"HUB1\",\"logicalName\":\"\",\"productName\":\"TarnHub-Ethernet\","
    "\"productId\":14,\"networkUrl\":\"/api\",\"beacon\":0,\"index\":0},"
    "{\"serialNumber\":\"KNOB1\",\"logicalName\":\"\",\"productName\":\"Tarn-KnobDeck\","
    "\"productId\":81,\"networkUrl\":\"/bySerial/KNOB1/api\",\"beacon\":0,\"index\":1}],"
    "\"yellowPages\":{\"QuadratureDecoder\":[{\"baseType\":1,\"hardwareId\":"
    "\"KNOB1.quadratureDecoder1\",\"logicalName\":\"\",\"advertisedValue\":\"0\",\"index\":0}]}}}";

// Restarts the core on runs 0, 256, 512 and so on, or when no context exists; in between, the same
// hub reference is reused and the directory keeps what earlier inputs left in it.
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
    // Allocated at exactly the input's size, so a memory checker can catch a read past the end; an
    // empty input still gets one byte.
    char *reply = (char *)malloc(size ? size : 1);
    memcpy(reply, data, size);
    uint8_t indexMap[TARN_INDEX_MAP_SIZE];
    memset(indexMap, TARN_INDEX_NONE, sizeof indexMap);
    tarnApiJsonScan scan;
    tarnApiJsonScanInit(&scan, hub, indexMap);
    scan.knownCount = tarnWpListByHub(hub, scan.known);
    // Capped so that the decoder is never told of more known entries than TARN_WP_LIST_MAX.
    if (scan.knownCount > TARN_WP_LIST_MAX) scan.knownCount = TARN_WP_LIST_MAX;
    char errmsg[TARN_ERRMSG_SIZE];
    // The result is ignored: accepting and refusing the reply are both fine, and only a crash or a
    // memory error counts as a failure.
    tarnApiJsonDecodeCompact(&scan, kReference, (int)sizeof kReference - 1, reply, (int)size,
                             errmsg);
    free(reply);
    return 0;
}
