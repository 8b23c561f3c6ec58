// The notification decoder on any stream a hub could send, pushed in the pieces the input's
// first byte chooses, against a hub with a few known devices and functions.
#include "core/tarnapi_notify.h"
#include "core/tarncontext.h"
#include "core/tarnhash.h"
#include "core/tarnurl.h"

#include <string.h>

namespace {

struct Hub {
    tarnHubNotify state;
    tarnNotifyTarget target;
    uint64_t nextEnumeration = 0;
};

tarnStrRef addDevice(const char *serial, tarnUrlRef url) {
    tarnStrRef ref = tarnDictPut(serial, -1, 0);
    tarnWpRegister(ref, -1, -1, 0, url, -1);
    return ref;
}

Hub &freshHub() {
    static int runs;
    static Hub hub;
    if (runs++ % 256 == 0 || !tarnContextGet()) {
        if (runs > 1) tarnHubNotifyFree(&hub.state);
        tarnapiStopAPI();
        tarnapiStartAPI(nullptr);
        tarnUrlRecord rec;
        tarnUrlClear(&rec);
        rec.host = tarnDictPut("127.0.0.1", -1, 0);
        rec.port = 4444;
        rec.protocol = TARN_URL_PROTO_HTTP;
        tarnUrlRef url = tarnUrlIntern(&rec, 0);
        tarnHubNotifyInit(&hub.state, TARN_NOTIFY_FIFO_SIZE);
        tarnStrRef hubSerial = addDevice("HUB1", url);
        rec.path[0] = tarnDictPut("KNOB1", -1, 0);
        tarnStrRef knob = addDevice("KNOB1", tarnUrlIntern(&rec, 0));
        hub.state.indexMap[0] = (uint8_t)tarnWpDeviceIndex(hubSerial);
        hub.state.indexMap[1] = (uint8_t)tarnWpDeviceIndex(knob);
        hub.state.indexMap[129] = (uint8_t)tarnWpDeviceIndex(knob);
        tarnYpRegister(tarnDictPut("QuadratureDecoder", -1, 0), knob,
                       tarnDictPut("quadratureDecoder1", -1, 0), -1, 1, 0, nullptr);
        tarnYpRegister(tarnDictPut("AnButton", -1, 0), knob, tarnDictPut("anButton1", -1, 0), -1, 0,
                       1, nullptr);
        hub.target = {&hub.state, url, hubSerial, &hub.nextEnumeration};
    }
    return hub;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Hub &hub = freshHub();
    if (size == 0) return 0;
    size_t piece = 1 + data[0] % 97;
    data++;
    size--;
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        // A full buffer takes no more: the decoder has to make room first, as on a link.
        while (tarnFifoPush(&hub.state.fifo, data + at, (int)n) == 0)
            if (!tarnNotifyDecode(&hub.target)) tarnFifoClear(&hub.state.fifo);
        for (int i = 0; i < 10000 && tarnNotifyDecode(&hub.target); i++) {
        }
    }
    return 0;
}
