// Decoding of api.json in its compact form, against the plain reply that supplies the names.
//
// The compact reply is the plain document with every fixed structure written as the array of
// its member values, in the reference's member order; the yellow-pages structure keeps its
// class names. Two tokenizers walk side by side: the reference gives the member names of the
// fixed structures, the compact reply their values. Devices and functions are read from the
// compact reply alone, by position.
#include "core/tarnapi_enum.h"

#include "core/tarnapi_enum_entries.h"
#include "core/tarnapi_enum_tokens.h"
#include "core/tarnmemory.h"

#include <string.h>

static const char *const TAG = "tarnapi";

// Both differ from 0, which positionalValue returns for the end of an array.
#define FAILED (-1)
#define OK 1

// error points at string literals, so nothing has to be freed. text holds the last scalar read
// from the compact reply and is overwritten by the next one, so callers use it at once.
typedef struct CompactDecoder {
    tarnTokenReader ref, cmp;
    tarnApiJsonScan *scan;
    const char *error;
    int errorLine;
    char text[TARN_NETWORK_URL_SIZE];
} CompactDecoder;

// The first failure wins, so callers further up can pass FAILED on without hiding the cause.
// Returning FAILED lets them write "return fail(...)".
static int fail(CompactDecoder *d, const char *message, int line) {
    if (!d->error) {
        d->error = message;
        d->errorLine = line;
    }
    return FAILED;
}

// Messages say "jzon" for the compact reply and "json" for the reference, which tells the two
// apart in a log. A reply that merely ends too soon gets its own wording.
static int cmpStopped(CompactDecoder *d, int result, int line) {
    return fail(
        d, result == TARN_JSON_NEED_DATA ? "Invalid jzon data (missing data)" : "Invalid jzon data",
        line);
}

static int refNext(CompactDecoder *d) {
    int r = tarnTokenNext(&d->ref);
    return r == TARN_JSON_TOKEN ? OK : fail(d, "Invalid json data", __LINE__);
}

static int cmpNext(CompactDecoder *d) {
    int r = tarnTokenNext(&d->cmp);
    return r == TARN_JSON_TOKEN ? OK : cmpStopped(d, r, __LINE__);
}

static int refSkipValue(CompactDecoder *d) {
    int r = tarnTokenSkipValue(&d->ref);
    return r == TARN_JSON_TOKEN ? OK : fail(d, "Invalid json data", __LINE__);
}

static int cmpSkipRest(CompactDecoder *d) {
    int r = tarnTokenSkipRest(&d->cmp);
    return r == TARN_JSON_TOKEN ? OK : cmpStopped(d, r, __LINE__);
}

// A closing bracket here means that the compact array has fewer values than the reference
// structure has members.
static int cmpSkipValue(CompactDecoder *d) {
    if (cmpNext(d) != OK) return FAILED;
    if (tarnTokenIsClosing(&d->cmp)) return fail(d, "Invalid jzon data", __LINE__);
    return cmpSkipRest(d);
}

static int isOpening(const tarnTokenReader *in, char bracket) {
    return tarnTokenIsOpening(in) && tarnTokenText(in)[0] == bracket;
}

// The scalar the compact reader has just returned, as text.
static int cmpScalarText(CompactDecoder *d) {
    // A string may be longer than one token, so the rest of it is gathered into d->text; other
    // scalars are taken from the token as they are.
    if (tarnTokenKind(&d->cmp) == TARN_JSON_STRING) {
        int r = tarnTokenStringRest(&d->cmp, d->text, sizeof d->text);
        return r == TARN_JSON_TOKEN ? OK : cmpStopped(d, r, __LINE__);
    }
    tarnStrCopy(d->text, sizeof d->text, tarnTokenText(&d->cmp), sizeof d->text - 1);
    return OK;
}

static int cmpScalar(CompactDecoder *d) {
    if (cmpNext(d) != OK) return FAILED;
    if (!tarnTokenIsScalar(&d->cmp)) return fail(d, "Invalid jzon data", __LINE__);
    return cmpScalarText(d);
}

// One element of a device or function array: a scalar (its text in d->text), or a container
// passed over (d->text empty). Returns OK, 0 at the closing "]", or FAILED.
static int positionalValue(CompactDecoder *d, const char *unknown, int line) {
    if (cmpNext(d) != OK) return FAILED;
    if (tarnTokenIsClosing(&d->cmp)) return 0;
    // Cleared first so that a container passed over yields empty text and not the previous
    // element's.
    d->text[0] = 0;
    if (tarnTokenIsScalar(&d->cmp)) return cmpScalarText(d);
    if (tarnTokenIsOpening(&d->cmp)) return cmpSkipRest(d);
    return fail(d, unknown, line);
}

// Entered with the device's "[" already read. The position in the array is the member number: in
// ["S1","n","p",7,"/bySerial/S1",0,3], "S1" is member 0, the serial, and 3 is member 6, the hub
// index.
static int device(CompactDecoder *d) {
    static const char *const UNKNOWN = "Unknown token in white pages";
    tarnApiDevice dev;
    tarnApiDeviceStart(&dev);
    int r;
    for (int position = 0; (r = positionalValue(d, UNKNOWN, __LINE__)) == OK; position++) {
        tarnApiDeviceSetMember(&dev, position, d->text);
    }
    // Registration waits for the closing bracket, so a device cut off halfway never reaches the
    // directory.
    if (r == FAILED) return FAILED;
    tarnApiJsonRegisterDevice(d->scan, &dev);
    return OK;
}

static int whitePages(CompactDecoder *d) {
    static const char *const UNKNOWN = "Unknown token in white pages";
    if (cmpNext(d) != OK) return FAILED;
    if (!isOpening(&d->cmp, '[')) return fail(d, UNKNOWN, __LINE__);
    for (;;) {
        if (cmpNext(d) != OK) return FAILED;
        if (tarnTokenIsClosing(&d->cmp)) return OK;
        if (!isOpening(&d->cmp, '[')) return fail(d, UNKNOWN, __LINE__);
        if (device(d) != OK) return FAILED;
    }
}

static int function(CompactDecoder *d, tarnStrRef className) {
    static const char *const UNKNOWN = "Unknown token in yellow pages";
    tarnApiFunction fn;
    tarnApiFunctionStart(&fn, className);
    int r;
    for (int position = 0; (r = positionalValue(d, UNKNOWN, __LINE__)) == OK; position++) {
        tarnApiFunctionSetMember(&fn, position, d->text);
    }
    if (r == FAILED) return FAILED;
    tarnApiJsonRegisterFunction(d->scan, &fn);
    return OK;
}

static int yellowPages(CompactDecoder *d) {
    static const char *const UNKNOWN = "Unknown token in yellow pages";
    if (cmpNext(d) != OK) return FAILED;
    if (!isOpening(&d->cmp, '{')) return fail(d, UNKNOWN, __LINE__);
    for (;;) {
        if (cmpNext(d) != OK) return FAILED;
        if (tarnTokenIsClosing(&d->cmp)) return OK;
        if (tarnTokenKind(&d->cmp) != TARN_JSON_MEMBER_NAME) return fail(d, UNKNOWN, __LINE__);
        // Interned before the next cmpNext, which moves the reader on from the name.
        int className = tarnApiIntern(tarnTokenText(&d->cmp));
        if (cmpNext(d) != OK) return FAILED;
        if (!isOpening(&d->cmp, '[')) return fail(d, UNKNOWN, __LINE__);
        for (;;) {
            if (cmpNext(d) != OK) return FAILED;
            if (tarnTokenIsClosing(&d->cmp)) break;
            if (!isOpening(&d->cmp, '[')) return fail(d, UNKNOWN, __LINE__);
            // When the name could not be interned, the functions are still read to keep the reader
            // in step; tarnApiJsonRegisterFunction then ignores them.
            if (function(d, className < 0 ? TARN_INVALID_REF : (tarnStrRef)className) != OK)
                return FAILED;
        }
    }
}

// Where the walk stands. OTHER is only an answer of sectionOf, for a member that is not walked as
// a structure; fixedStructure is never entered with it.
enum { TOP, MODULE, NETWORK, SERVICES, OTHER };

static int fixedStructure(CompactDecoder *d, int kind);

static int sectionOf(int kind, const char *name) {
    if (kind == TOP && !strcmp(name, "module")) return MODULE;
    if (kind == TOP && !strcmp(name, "network")) return NETWORK;
    if (kind == TOP && !strcmp(name, "services")) return SERVICES;
    return OTHER;
}

// Whatever branch is taken, both readers must move past exactly one value. Otherwise each later
// compact value would be paired with the wrong name.
static int member(CompactDecoder *d, int kind, const char *name) {
    int sub = sectionOf(kind, name);
    if (sub != OTHER) {
        if (refNext(d) != OK) return FAILED;
        if (isOpening(&d->ref, '{')) {
            if (cmpNext(d) != OK) return FAILED;
            if (!isOpening(&d->cmp, '[')) return fail(d, "Invalid jzon data", __LINE__);
            return fixedStructure(d, sub);
        }
        // Not a structure in this hub's document: an ordinary member.
        if (tarnTokenSkipRest(&d->ref) != TARN_JSON_TOKEN)
            return fail(d, "Invalid json data", __LINE__);
        return cmpSkipValue(d);
    }
    // Only the name matters on the reference side. Its value is old data and is passed over,
    // including its own lists of devices and functions.
    if (refSkipValue(d) != OK) return FAILED;
    if (kind == SERVICES && !strcmp(name, "whitePages")) return whitePages(d);
    if (kind == SERVICES && !strcmp(name, "yellowPages")) return yellowPages(d);
    if (kind == MODULE && !strcmp(name, "firmwareRelease")) {
        if (cmpScalar(d) != OK) return FAILED;
        tarnStrCopy(d->scan->firmwareRelease, sizeof d->scan->firmwareRelease, d->text,
                    sizeof d->scan->firmwareRelease - 1);
        d->scan->firmwareSeen = 1;
        return OK;
    }
    if (kind == NETWORK && !strcmp(name, "adminPassword")) {
        if (cmpScalar(d) != OK) return FAILED;
        // The password text itself is not kept: any non-empty value means that the hub is
        // write-protected.
        d->scan->writeProtected = d->text[0] != 0;
        return OK;
    }
    return cmpSkipValue(d);
}

// Inside a structure of the reference ("{" read) and the array that stands for it in the
// compact reply ("[" read): one compact value per reference member, both closing together.
static int fixedStructure(CompactDecoder *d, int kind) {
    // With the reference {"a":1,"b":2} and the compact [5,6], a takes 5, b takes 6, and then "}"
    // meets "]". With [5,6,7], the 7 turns up where "]" is due and decoding fails.
    for (;;) {
        if (refNext(d) != OK) return FAILED;
        if (tarnTokenIsClosing(&d->ref)) {
            if (cmpNext(d) != OK) return FAILED;
            return tarnTokenIsClosing(&d->cmp) ? OK : fail(d, "Invalid jzon data", __LINE__);
        }
        if (tarnTokenKind(&d->ref) != TARN_JSON_MEMBER_NAME)
            return fail(d, "Invalid json data", __LINE__);
        // Copied because member moves the reference reader on before it compares the name.
        char name[TARN_JSON_TOKEN_SIZE];
        strcpy(name, tarnTokenText(&d->ref));
        if (member(d, kind, name) != OK) return FAILED;
    }
}

// The status line of both replies: "200" and its message.
static int statusLines(CompactDecoder *d) {
    if (refNext(d) != OK) return FAILED;
    if (tarnTokenKind(&d->ref) != TARN_JSON_HTTP_CODE || strcmp(tarnTokenText(&d->ref), "200"))
        return fail(d, "Invalid json data", __LINE__);
    if (cmpNext(d) != OK) return FAILED;
    if (tarnTokenKind(&d->cmp) != TARN_JSON_HTTP_CODE || strcmp(tarnTokenText(&d->cmp), "200"))
        return fail(d, "Invalid jzon data", __LINE__);
    if (refNext(d) != OK) return FAILED;
    // The message is optional: a token of another kind is put back so that document finds it as
    // the start of the body.
    if (tarnTokenKind(&d->ref) != TARN_JSON_HTTP_MESSAGE) tarnTokenUnread(&d->ref);
    if (cmpNext(d) != OK) return FAILED;
    if (tarnTokenKind(&d->cmp) != TARN_JSON_HTTP_MESSAGE) tarnTokenUnread(&d->cmp);
    return OK;
}

static int document(CompactDecoder *d) {
    if (statusLines(d) != OK) return FAILED;
    if (refNext(d) != OK) return FAILED;
    if (!isOpening(&d->ref, '{')) return fail(d, "Invalid json data", __LINE__);
    if (cmpNext(d) != OK) return FAILED;
    if (!isOpening(&d->cmp, '[')) return fail(d, "Invalid jzon data", __LINE__);
    if (fixedStructure(d, TOP) != OK) return FAILED;
    if (tarnTokenNext(&d->ref) != TARN_JSON_DONE) return fail(d, "Invalid json data", __LINE__);
    int r = tarnTokenNext(&d->cmp);
    // A token after the final bracket is reported as a syntax error, while a reply that is still
    // incomplete keeps the missing-data message.
    if (r != TARN_JSON_DONE)
        return cmpStopped(d, r == TARN_JSON_TOKEN ? TARN_JSON_SYNTAX_ERROR : r, __LINE__);
    return OK;
}

// Devices and functions are registered as they are read, so a failure does not undo those already
// handled. The zeroed decoder matters to fail, which takes a null error to mean that none is
// recorded yet.
tarnErrorCode tarnApiJsonDecodeCompact(tarnApiJsonScan *scan, const char *reference,
                                       int referenceLength, const char *reply, int length,
                                       char *errmsg) {
    CompactDecoder d;
    memset(&d, 0, sizeof d);
    d.scan = scan;
    tarnTokenReaderInit(&d.ref, reference, referenceLength, TARN_JSON_HTTP_START);
    tarnTokenReaderInit(&d.cmp, reply, length, TARN_JSON_HTTP_START);
    if (document(&d) == OK) return TARN_SUCCESS;
    return tarnFormatError(TARN_IO_ERROR, errmsg, d.error, TAG, d.errorLine);
}
