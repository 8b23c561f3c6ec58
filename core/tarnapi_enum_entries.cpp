/*
 * Turns the members of api.json devices and functions into directory entries and raises the
 * matching callbacks. A decoder starts a record, sets its members one by one from text, and
 * registers it once complete; the record carries dictionary references instead of most strings.
 * Registration works against the scan, which supplies the hub's URL, the devices known before and
 * the index map, and collects what was met. A device must be registered before its hub index can
 * be mapped, since the map needs the directory's own index.
 */
#include "core/tarnapi_enum_entries.h"

#include "core/tarnapi_requests.h"
#include "core/tarncontext.h"
#include "core/tarnurl.h"

#include <stdlib.h>
#include <string.h>

// Marks a record without a hub index, so usable hub indexes run from 0 to 254.
#define NO_HUB_INDEX 255
#define FUNCTION_ID_MAX 28

// -1 and TARN_INVALID_REF stand for "not said"; applyScan tests for them before it touches the
// hub. Known devices must be filled in after this call, which clears them.
void tarnApiJsonScanInit(tarnApiJsonScan *scan, tarnUrlRef hubUrl, uint8_t *indexMap) {
    memset(scan, 0, sizeof *scan);
    scan->hubUrl = hubUrl;
    scan->indexMap = indexMap;
    scan->writeProtected = -1;
    scan->hubSerial = TARN_INVALID_REF;
}

void tarnApiDeviceStart(tarnApiDevice *device) {
    memset(device, 0, sizeof *device);
    device->serial = TARN_INVALID_REF;
    device->logicalName = -1;
    device->productName = -1;
    device->index = NO_HUB_INDEX;
}

void tarnApiFunctionStart(tarnApiFunction *function, tarnStrRef className) {
    memset(function, 0, sizeof *function);
    function->className = className;
    function->serial = TARN_INVALID_REF;
    function->functionId = TARN_INVALID_REF;
    function->logicalName = -1;
    function->index = NO_HUB_INDEX;
}

// Member numbers are the positions in a compact device array, so the cases cannot be renumbered
// freely. Numbers above 6 are ignored.
void tarnApiDeviceSetMember(tarnApiDevice *device, int member, const char *text) {
    switch (member) {
    case 0: {
        int ref = tarnApiIntern(text);
        device->serial = ref < 0 ? TARN_INVALID_REF : (tarnStrRef)ref;
        break;
    }
    case 1:
        device->logicalName = tarnApiIntern(text);
        break;
    case 2:
        device->productName = tarnApiIntern(text);
        break;
    case 3:
        device->productId = tarnApiInteger(text);
        break;
    case 4:
        strcpy(device->networkUrl, text);
        device->hasUrl = 1;
        break;
    case 5:
        device->beacon = tarnApiInteger(text) ? 1 : 0;
        break;
    case 6:
        device->index = tarnApiInteger(text);
        break;
    default:
        break;
    }
}

void tarnApiFunctionSetMember(tarnApiFunction *function, int member, const char *text) {
    switch (member) {
    case 0:
        function->baseType = tarnApiInteger(text);
        break;
    case 1:
        tarnApiSetHardwareId(function, text);
        break;
    case 2:
        function->logicalName = tarnApiIntern(text);
        break;
    case 3:
        tarnApiSetValue(function, text);
        break;
    case 4:
        function->index = tarnApiInteger(text);
        break;
    default:
        break;
    }
}

// Text without leading digits gives 0, and parsing stops at the first other character: "12ab"
// gives 12.
int tarnApiInteger(const char *text) {
    return (int)strtol(text, nullptr, 10);
}

int tarnApiIntern(const char *text) {
    tarnStrRef ref = tarnDictPut(text, -1, 0);
    return ref == TARN_INVALID_REF ? -1 : ref;
}

void tarnApiSetHardwareId(tarnApiFunction *function, const char *hardwareId) {
    const char *dot = strchr(hardwareId, '.');
    // "S1.relay1" splits into serial "S1" and function "relay1". Without a dot, or with nothing on
    // one side of it, both references stay invalid and registration drops the function.
    if (!dot || dot == hardwareId || !dot[1]) return;
    function->serial = tarnDictPut(hardwareId, (int)(dot - hardwareId), 0);
    function->functionId = tarnDictPut(dot + 1, (int)strnlen(dot + 1, FUNCTION_ID_MAX), 0);
}

// Shorter values are padded with zeros; one that fills all TARN_YP_VALUE_SIZE characters has no
// terminator.
void tarnApiSetValue(tarnApiFunction *function, const char *value) {
    memset(function->value, 0, sizeof function->value);
    for (int i = 0; i < TARN_YP_VALUE_SIZE && value[i]; i++) function->value[i] = value[i];
}

// The device's URL: the hub's with the path of its "networkUrl", in which "bySerial" and
// "api" are left out.
static tarnUrlRef deviceUrl(tarnUrlRef hubUrl, const char *networkUrl) {
    tarnUrlRecord rec;
    if (tarnUrlGet(hubUrl, &rec) < 0) return TARN_INVALID_REF;
    for (int i = 0; i < TARN_URL_PATH_PARTS; i++) rec.path[i] = TARN_INVALID_REF;
    int parts = 0;
    // "/bySerial/S1/api" leaves the single part "S1", and "/api" leaves none, which gives the
    // hub's URL with an empty path. Empty parts from doubled slashes are skipped.
    for (const char *p = networkUrl; *p && parts < TARN_URL_PATH_PARTS;) {
        while (*p == '/') p++;
        const char *end = p;
        while (*end && *end != '/') end++;
        int n = (int)(end - p);
        if (n > 0 && !(n == 8 && memcmp(p, "bySerial", 8) == 0) &&
            !(n == 3 && memcmp(p, "api", 3) == 0)) {
            tarnStrRef part = tarnDictPut(p, n, 0);
            if (part == TARN_INVALID_REF) return TARN_INVALID_REF;
            rec.path[parts++] = part;
        }
        p = end;
    }
    return tarnUrlIntern(&rec, 0);
}

static int knownSlot(const tarnApiJsonScan *scan, tarnStrRef serial) {
    for (int i = 0; i < scan->knownCount && i < TARN_WP_LIST_MAX; i++)
        if (scan->known[i] == serial) return i;
    return -1;
}

static void registerModule(tarnStrRef serial, int logicalName) {
    tarnYpRegister(TARN_REF_MODULE_CLASS, serial, TARN_REF_MODULE_ID, logicalName, 0, -1, nullptr);
}

static void mapHubIndex(tarnApiJsonScan *scan, tarnStrRef serial, int hubIndex) {
    int deviceIndex = tarnWpDeviceIndex(serial);
    if (!scan->indexMap || deviceIndex < 0 || hubIndex < 0 || hubIndex >= NO_HUB_INDEX) return;
    tarnIndexMapSet(scan->indexMap, hubIndex, deviceIndex);
}

void tarnApiJsonRegisterDevice(tarnApiJsonScan *scan, const tarnApiDevice *d) {
    if (d->serial == TARN_INVALID_REF || !d->hasUrl) return;
    tarnUrlRef url = deviceUrl(scan->hubUrl, d->networkUrl);
    if (url == TARN_INVALID_REF) return;
    if (strcmp(d->networkUrl, "/api") == 0) scan->hubSerial = d->serial;

    int slot = knownSlot(scan, d->serial);
    tarnUrlRef oldUrl = tarnWpDeviceUrl(d->serial);
    int moved = 0;
    if (oldUrl != TARN_INVALID_REF && oldUrl != url) {
        tarnUrlRecord old;
        // Not every new URL is a move: it counts when the device is now the hub itself or was on
        // USB before.
        moved = url == scan->hubUrl ||
                (tarnUrlGet(oldUrl, &old) == 0 && tarnUrlKind(&old) == TARN_URL_USB);
    }
    scan->devices++;

    if (slot >= 0) {
        // Marked before any return below, so that enumerateHub does not drop a device the hub
        // still reports.
        scan->met[slot] = 1;
        if (moved) return;
        int changes = tarnWpRegister(d->serial, d->logicalName, -1, 0, url, d->beacon);
        if (changes < 0) return;
        // The hub may renumber a device it kept: the map follows on every update.
        mapHubIndex(scan, d->serial, d->index);
        if (changes & TARN_WP_NAME_CHANGED) {
            registerModule(d->serial, d->logicalName);
            tarnCallDeviceChange(d->serial);
        }
        if (changes & TARN_WP_BEACON_CHANGED) tarnCallBeaconChange(d->serial, d->beacon);
        return;
    }

    // The old entry departs first, so listeners see a departure and then an arrival.
    if (moved) tarnDeviceDeparted(d->serial);
    if (tarnWpRegister(d->serial, d->logicalName, d->productName, d->productId, url, d->beacon) < 0)
        return;
    registerModule(d->serial, d->logicalName);
    mapHubIndex(scan, d->serial, d->index);
    // Raised last, when the module entry and the index map are already in place for whoever
    // handles the arrival.
    tarnCallDeviceArrival(d->serial);
}

void tarnApiJsonRegisterFunction(tarnApiJsonScan *scan, const tarnApiFunction *f) {
    if (f->className == TARN_INVALID_REF || f->serial == TARN_INVALID_REF ||
        f->functionId == TARN_INVALID_REF)
        return;
    scan->functions++;
    int changed = tarnYpRegister(f->className, f->serial, f->functionId, f->logicalName,
                                 f->baseType, f->index, f->value);
    // The callback is raised only when the directory reports a change. The descriptor packs the
    // serial into the low 16 bits and the function into the high ones: references 5 and 7 give
    // 0x00070005.
    if (changed > 0)
        tarnCallFunctionValue(
            (tarnFunctionDescriptor)((uint32_t)f->serial | (uint32_t)f->functionId << 16),
            f->value);
}
