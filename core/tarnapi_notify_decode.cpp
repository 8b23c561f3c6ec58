// The notification stream decoder: one line of a hub's buffer per call.
#include "core/tarnapi_notify.h"

#include "core/tarnapi_notify_values.h"
#include "core/tarnapi_requests.h"
#include "core/tarncontext.h"
#include "core/tarndebug.h"
#include "core/tarnhash.h"
#include "core/tarnmemory.h"
#include "core/tarnurl.h"

#include <stdlib.h>
#include <string.h>

static const char *const TAG = "tarnapi";

#define SHORT_LINE_MAX 128    // bytes, line feed included
#define LONG_TEXT_MAX 68      // characters after the four leading bytes
#define LONG_LEAD 4           // bytes of a long notification that carry nothing
#define TEXT_VALUE_MAX 15     // characters of a "y" value
#define HEX_REPORT_MAX 17     // bytes of a timed report payload
#define TIME_BASE_FUNCTION 15 // function index of a device's time base
#define STREAM_MARKER "TN01"

// Lines are taken out into this buffer; every line that is acted on fits.
#define LINE_BUFFER (SHORT_LINE_MAX + 1)

// Bytes come back as 0 to 255, so -1 can only mean that there is no byte at that offset.
static int peekByte(tarnFifo *fifo, int offset) {
    uint8_t c;
    return tarnFifoPeek(fifo, offset, &c, 1) == 1 ? c : -1;
}

static tarnStrRef deviceSerial(tarnContext *ctx, int deviceIndex) {
    tarnLockEnter(ctx->deviceRecordLock);
    tarnStrRef serial = ctx->devices[deviceIndex].serial;
    tarnLockLeave(ctx->deviceRecordLock);
    return serial;
}

// Only notes that log data is waiting; nothing is fetched here. Test and update share one lock
// hold, so a slot that was emptied or is not being watched is left alone.
static void markLogPending(tarnContext *ctx, int deviceIndex) {
    tarnLockEnter(ctx->deviceRecordLock);
    tarnDeviceRecord *rec = &ctx->devices[deviceIndex];
    if (rec->serial != TARN_EMPTY_REF && (rec->flags & TARN_DEVLOG_WATCHING))
        rec->flags |= TARN_DEVLOG_PENDING;
    tarnLockLeave(ctx->deviceRecordLock);
}

// ---- short notifications ----

static void timedReport(tarnContext *ctx, int deviceIndex, int functionIndex, int kind,
                        const char *payload, int length) {
    uint8_t report[TARN_TIMED_REPORT_MAX];
    report[0] = (uint8_t)kind;
    // The count includes the leading kind byte: six hex digits decode to three bytes and give a
    // count of 4.
    int count = 1 + tarnDecodeHexPairs(payload, length, report + 1, HEX_REPORT_MAX);
    tarnDeviceRecord *rec = &ctx->devices[deviceIndex];
    // A time base is stored for the device and reported to nobody. Later reports of the device's
    // other functions are stamped with it.
    if (functionIndex == TIME_BASE_FUNCTION) {
        tarnTimeBase base = tarnDecodeTimeBase(report, count);
        tarnLockEnter(ctx->deviceRecordLock);
        rec->timeReference = base.referenceMs;
        rec->timeReferenceStep = base.durationMs;
        tarnLockLeave(ctx->deviceRecordLock);
        return;
    }
    tarnFunctionDescriptor function = -1;
    // Passing no value makes this a lookup of the descriptor; a function that is still unknown
    // afterwards has its report dropped.
    tarnYpSetValueByIndex(deviceIndex, functionIndex, nullptr, &function);
    if (function < 0) return;
    tarnLockEnter(ctx->deviceRecordLock);
    // Both numbers are copied in one lock hold so that they belong to the same time base, and the
    // callback runs after the lock is left. It gets seconds: 1500 ms becomes 1.5.
    int64_t reference = rec->timeReference, step = rec->timeReferenceStep;
    tarnLockLeave(ctx->deviceRecordLock);
    tarnCallTimedReport(function, reference / 1000.0, report, count, step / 1000.0);
}

// The line is a type letter, a device character, a function character and a payload. It has no
// terminating zero and length leaves out the line feed, so the payload may only be read by its
// length.
static void shortNotification(const tarnNotifyTarget *t, const char *line, int length) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx || length < 3) return;
    int type = line[0];
    // The casts keep bytes above 127 positive, so the range tests below work for them.
    int deviceChar = (unsigned char)line[1], functionChar = (unsigned char)line[2];
    if (deviceChar < 'A' || functionChar < '0') return;
    int f = functionChar - '0';
    // Bit 0x40 of the function character moves the device number up by 128. "C2" is device 2,
    // function 2; "Cr" gives f = 0x42, which is device 130, function 2.
    int deviceNumber = deviceChar - 'A' + ((f & 0x40) ? 128 : 0);
    // The largest characters would give 190 + 128 = 318, beyond the end of the index map.
    if (deviceNumber >= TARN_INDEX_MAP_SIZE) return;
    int deviceIndex = tarnIndexMapGet(t->state->indexMap, deviceNumber);
    // Until enumeration has entered the hub's number in the map, notifications for that device are
    // dropped.
    if (deviceIndex == TARN_INDEX_NONE) return;
    int functionIndex = f & TARN_FUNINFO_INDEX_MASK;
    const char *payload = line + 3;
    int payloadLength = length - 3;

    switch (type) {
    case 's': {
        tarnStrRef serial = deviceSerial(ctx, deviceIndex);
        if (serial != TARN_EMPTY_REF) tarnCallDeviceConfigChange(serial);
        break;
    }
    case 'u': {
        uint8_t value[TARN_YP_VALUE_SIZE];
        int encoding = tarnDecodePackedValue(payload, payloadLength, value);
        if (encoding >= 0)
            tarnNotifyFunctionByIndex(deviceIndex, functionIndex | encoding, value, sizeof value);
        break;
    }
    case 'v':
        timedReport(ctx, deviceIndex, functionIndex, 2, payload, payloadLength);
        break;
    case 'w':
        markLogPending(ctx, deviceIndex);
        break;
    case 'x':
        timedReport(ctx, deviceIndex, functionIndex, 0, payload, payloadLength);
        break;
    case 'y':
        // The mask removes only the 0x40 device bit. The bits above the function index stay,
        // because the receiver takes the value's encoding from them.
        tarnNotifyFunctionByIndex(deviceIndex, f & 0x3F, (const uint8_t *)payload,
                                  payloadLength < TEXT_VALUE_MAX ? payloadLength : TEXT_VALUE_MAX);
        break;
    case 'z':
        timedReport(ctx, deviceIndex, functionIndex, 1, payload, payloadLength);
        break;
    default: // "t" carries nothing
        break;
    }
}

// ---- long notifications ----

// Splits text at its commas in place: fields[0..count). Returns count.
static int splitFields(char *text, char **fields, int max) {
    int count = 0;
    fields[count++] = text;
    // Once max fields exist the scan stops, so the last field keeps any further commas. Empty text
    // still gives one empty field, which makes fields[0] usable in every case.
    for (char *p = text; *p && count < max; p++) {
        if (*p == ',') {
            *p = 0;
            fields[count++] = p + 1;
        }
    }
    return count;
}

static int decimalOr(const char *text, int fallback) {
    // Only a leading digit counts as a number, so null, empty and signed text all give the
    // fallback.
    if (!text || *text < '0' || *text > '9') return fallback;
    return (int)strtol(text, nullptr, 10);
}

// The known device a long notification names, or TARN_INVALID_REF.
static tarnStrRef knownDevice(const char *serial) {
    tarnStrRef ref = tarnDictPut(serial, -1, 1);
    if (ref == TARN_INVALID_REF || tarnWpDeviceIndex(ref) < 0) return TARN_INVALID_REF;
    return ref;
}

static void deviceNameAndBeacon(const tarnNotifyTarget *t, tarnStrRef serial, char **fields,
                                int count) {
    tarnUrlRef url = t->hubUrl;
    if (serial != t->hubSerial) {
        // "/bySerial/S/api" below the hub: the path holds the serial alone.
        tarnUrlRecord rec;
        if (tarnUrlGet(t->hubUrl, &rec) < 0) return;
        // Clearing every part first keeps the hub URL's own path out of the device's URL.
        for (int i = 0; i < TARN_URL_PATH_PARTS; i++) rec.path[i] = TARN_INVALID_REF;
        rec.path[0] = serial;
        url = tarnUrlIntern(&rec, 0);
    }
    if (url == TARN_INVALID_REF) return;
    // A field the line does not carry is passed on as -1, which is distinct from a beacon that is
    // off (0).
    int name = count > 1 ? tarnDictPut(fields[1], -1, 0) : -1;
    int beacon = count > 2 ? strcmp(fields[2], "1") == 0 : -1;
    int changes = tarnWpRegister(serial, name, -1, 0, url, beacon);
    if (changes < 0) return;
    // Callbacks run only for what the directory reports as changed, so a repeated notification
    // stays silent. A new name is also entered as the module function's name before the callback
    // runs.
    if (changes & TARN_WP_NAME_CHANGED) {
        tarnYpRegister(TARN_REF_MODULE_CLASS, serial, TARN_REF_MODULE_ID, name, 0, -1, nullptr);
        tarnCallDeviceChange(serial);
    }
    if (changes & TARN_WP_BEACON_CHANGED) tarnCallBeaconChange(serial, beacon);
}

static void longNotification(const tarnNotifyTarget *t, char *text) {
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return;
    int type = text[0];
    char *body = text + 1;
    if (type == '@') {
        // The hub states its absolute position, which replaces the local count; the next
        // reconnection resumes from it.
        if (*body >= '0' && *body <= '9') t->state->position = (uint32_t)strtoul(body, nullptr, 10);
        // A line feed directly behind the position line marks a keep-alive. It is only peeked at
        // here, and having seen one switches on the silence time-out in checkStreamEnd.
        if (peekByte(&t->state->fifo, 0) == '\n') t->state->keepAliveSeen = 1;
        return;
    }
    if (type == 'y' || !strchr(body, ',')) return;

    char *fields[6];
    int count = splitFields(body, fields, 6);
    tarnStrRef serial = knownDevice(fields[0]);
    switch (type) {
    case '0':
        if (serial != TARN_INVALID_REF) deviceNameAndBeacon(t, serial, fields, count);
        break;
    case '2':
        // A device arrived or left behind the hub: the next update looks at the hub again.
        if (t->nextEnumeration) tarnNextEnumerationSet(t->nextEnumeration, 0);
        // The second field is the device concerned and "0" in the third means that it left. The
        // first field need not name a known device for this.
        if (count > 2 && strcmp(fields[2], "0") == 0) {
            tarnStrRef gone = tarnDictPut(fields[1], -1, 1);
            if (gone != TARN_INVALID_REF) tarnDeviceDeparted(gone);
        }
        break;
    case '4':
        if (serial != TARN_INVALID_REF && count > 2)
            tarnNotifyFunctionByName(fields[0], fields[1], fields[2], -1, -1, nullptr);
        break;
    case '5':
        if (serial != TARN_INVALID_REF && count > 2) {
            // The value may itself hold commas: it runs to the end of the line.
            char *value = fields[2];
            // Undoes the split by putting the comma back in front of each later field: "S,F,1,2,3"
            // was cut into five fields, and fields[2] reads "1,2,3" again.
            for (int i = 3; i < count; i++) fields[i][-1] = ',';
            char cut[TARN_NOTIFY_VALUE_MAX];
            tarnStrCopy(cut, sizeof cut, value, sizeof cut - 1);
            tarnNotifyFunctionByName(fields[0], fields[1], nullptr, -1, -1, cut);
        }
        break;
    case '7': {
        int deviceIndex = serial != TARN_INVALID_REF ? tarnWpDeviceIndex(serial) : -1;
        if (deviceIndex >= 0) markLogPending(ctx, deviceIndex);
        break;
    }
    case '8':
        if (serial != TARN_INVALID_REF && count > 4) {
            // An empty field starts with its terminating zero, which is below '0', so it counts as
            // base type 0.
            int baseType = fields[4][0] < '0' ? 0 : fields[4][0] - '0';
            tarnNotifyFunctionByName(fields[0], fields[1], fields[2], baseType,
                                     decimalOr(fields[3], -1), nullptr);
        }
        break;
    default: // "1", "3", "6" and unknown types carry nothing for the core
        break;
    }
}

// ---- the decoder ----

int tarnNotifyDecode(const tarnNotifyTarget *t) {
    // Each path that returns 1 has removed something from the buffer, so a caller that loops until
    // 0 comes to an end.
    tarnHubNotify *st = t->state;
    tarnFifo *fifo = &st->fifo;

    // Keep-alive line feeds between lines.
    while (tarnFifoLength(fifo) >= 4 && peekByte(fifo, 0) == '\n') tarnFifoPop(fifo, nullptr, 1);
    if (tarnFifoLength(fifo) < 4) return 0;

    int lineFeed = tarnFifoFind(fifo, "\n", 1, 0);
    if (lineFeed == TARN_FIFO_NOT_FOUND) {
        // With room left, the rest of the line may still arrive. A full buffer can never receive
        // its line feed, so waiting would block the stream for good.
        if (tarnFifoFreeSpace(fifo) > 0) return 0;
        tarnDebugLog(TAG, __LINE__, "Too many invalid notifications, clearing buffer\n");
        tarnFifoClear(fifo);
        return 1;
    }
    int length = lineFeed + 1;
    if (tarnFifoFind(fifo, "\x1b", 1, lineFeed) != TARN_FIFO_NOT_FOUND) {
        tarnFifoPop(fifo, nullptr, length);
        return 1;
    }

    char line[LINE_BUFFER];
    int first = peekByte(fifo, 0);
    if (first >= 's' && first <= 'z') {
        // Counted before the length test, so that a dropped line also moves the resume position.
        st->position += (uint32_t)length;
        if (length > SHORT_LINE_MAX) {
            tarnDebugLog(TAG, __LINE__, "Drop invalid short notification (too long :%d)\n", length);
            tarnFifoPop(fifo, nullptr, length);
            return 1;
        }
        tarnFifoPop(fifo, line, length);
        // The line feed was taken out with the line but is not passed on: lineFeed is one less
        // than length.
        shortNotification(t, line, lineFeed);
        return 1;
    }

    // The stream marker opens every stream and carries nothing; the lines after it are read
    // at once rather than left waiting for the next bytes to arrive.
    if (tarnFifoFind(fifo, STREAM_MARKER, 4, length) != TARN_FIFO_NOT_FOUND) {
        tarnFifoPop(fifo, nullptr, length);
        st->position += (uint32_t)length;
        return 1;
    }

    int textLength = lineFeed - LONG_LEAD;
    // At most 4 + 68 characters and a line feed, 73 bytes, pass this test, well within the line
    // buffer.
    if (textLength < 1 || textLength > LONG_TEXT_MAX) {
        tarnFifoPop(fifo, nullptr, length);
        st->position += (uint32_t)length;
        return 1;
    }
    tarnFifoPop(fifo, line, length);
    char *text = line + LONG_LEAD;
    // Overwrites the line feed with the terminating zero that the string functions in
    // longNotification rely on.
    text[textLength] = 0;
    // A position line is left out because longNotification sets the position from its number;
    // adding the length here would count it twice.
    if (text[0] != '@') st->position += (uint32_t)length;
    longNotification(t, text);
    return 1;
}
