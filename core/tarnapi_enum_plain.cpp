// Decoding of api.json in its plain form.
#include "core/tarnapi_enum.h"

#include "core/tarnapi_enum_entries.h"
#include "core/tarnapi_enum_tokens.h"
#include "core/tarnmemory.h"

#include <string.h>

static const char *const TAG = "tarnapi";

// Members of device and function structures in the order compact replies rely on.
static const char *const DEVICE_MEMBERS[] = {
    "serialNumber", "logicalName", "productName", "productId", "networkUrl", "beacon", "index"};
static const char *const FUNCTION_MEMBERS[] = {"baseType", "hardwareId", "logicalName",
                                               "advertisedValue", "index"};
// Both counts must match the lengths of the tables above: indexOf reads exactly that many entries,
// and checkOrder takes a position equal to the count to mean that the canonical part is complete.
#define DEVICE_MEMBER_COUNT 7
#define FUNCTION_MEMBER_COUNT 5

// The reader holds one current token and text holds one value, so each helper leaves the reader
// where the next one expects it, and text must be used before the next scalarValue overwrites it.
typedef struct PlainDecoder {
    tarnTokenReader in;
    tarnApiJsonScan *scan;
    char text[TARN_NETWORK_URL_SIZE];
} PlainDecoder;

// The tokenizer stopped: data ended early (0), or the text is not JSON the hubs send.
static tarnErrorCode stopped(int result, char *errmsg, int line) {
    return tarnFormatError(TARN_IO_ERROR, errmsg,
                           result == TARN_JSON_NEED_DATA ? "Invalid json data (missing data)"
                                                         : "Invalid json data",
                           TAG, line);
}

static tarnErrorCode invalid(char *errmsg, int line) {
    return tarnFormatError(TARN_IO_ERROR, errmsg, "Invalid json data", TAG, line);
}

// The index found here is also the member number that tarnApiDeviceSetMember and
// tarnApiFunctionSetMember take, so the table order cannot change alone. The comparison is
// case-sensitive, and a foreign name gives -1.
static int indexOf(const char *name, const char *const *members, int count) {
    for (int i = 0; i < count; i++)
        if (strcmp(name, members[i]) == 0) return i;
    return -1;
}

// Counts the canonical members of a structure: a member out of its place, or a foreign one
// before the last canonical member, breaks the order.
static void checkOrder(PlainDecoder *d, const char *const *members, int count, int *position,
                       const char *name) {
    // With serialNumber, logicalName and productName read, position is 3. If networkUrl (index 4)
    // comes next, productId was left out and the order is broken; a second serialNumber (index 0)
    // breaks it too. A foreign name is harmless only once position has reached count.
    int at = indexOf(name, members, count);
    if (at >= 0 && at == *position)
        (*position)++;
    else if (at >= 0 || *position < count)
        d->scan->orderBroken = 1;
}

// The value of the member just read, as text: a string with its continuations, a number or a
// symbol. A container gives TARN_JSON_SYNTAX_ERROR: the documents never hold one there.
static int scalarValue(PlainDecoder *d) {
    int r = tarnTokenNext(&d->in);
    if (r != TARN_JSON_TOKEN) return r;
    // The string's end shows only when the token after it has been read. tarnTokenStringRest marks
    // that one for replay, so the caller's next tarnTokenNext still receives it.
    if (tarnTokenKind(&d->in) == TARN_JSON_STRING)
        return tarnTokenStringRest(&d->in, d->text, sizeof d->text);
    if (!tarnTokenIsScalar(&d->in)) return TARN_JSON_SYNTAX_ERROR;
    tarnStrCopy(d->text, sizeof d->text, tarnTokenText(&d->in), sizeof d->text - 1);
    return TARN_JSON_TOKEN;
}

static int device(PlainDecoder *d) {
    tarnApiDevice dev;
    tarnApiDeviceStart(&dev);
    int position = 0;
    for (;;) {
        int r = tarnTokenNext(&d->in);
        if (r != TARN_JSON_TOKEN) return r;
        // This can only be the structure's own bracket: scalarValue refuses containers, and
        // tarnTokenSkipValue consumes a foreign one up to and including its closing bracket.
        if (tarnTokenIsClosing(&d->in)) break;
        if (tarnTokenKind(&d->in) != TARN_JSON_MEMBER_NAME) return TARN_JSON_SYNTAX_ERROR;
        char name[TARN_JSON_TOKEN_SIZE];
        strcpy(name, tarnTokenText(&d->in));
        checkOrder(d, DEVICE_MEMBERS, DEVICE_MEMBER_COUNT, &position, name);
        int member = indexOf(name, DEVICE_MEMBERS, DEVICE_MEMBER_COUNT);
        // A foreign member may hold a value of any shape and is passed over whole, while a
        // canonical one must be a scalar, or decoding stops.
        r = member < 0 ? tarnTokenSkipValue(&d->in) : scalarValue(d);
        if (r != TARN_JSON_TOKEN) return r;
        tarnApiDeviceSetMember(&dev, member, d->text);
    }
    // Reached only through the closing bracket, so a reply cut inside a structure does not
    // register the half-read entry. Entries registered before it are not withdrawn.
    tarnApiJsonRegisterDevice(d->scan, &dev);
    return TARN_JSON_TOKEN;
}

// Works like device, with the other member table. The class is not a member of the structure: it
// comes from the name of the enclosing array and is set before the first member is read.
static int function(PlainDecoder *d, tarnStrRef className) {
    tarnApiFunction fn;
    tarnApiFunctionStart(&fn, className);
    int position = 0;
    for (;;) {
        int r = tarnTokenNext(&d->in);
        if (r != TARN_JSON_TOKEN) return r;
        if (tarnTokenIsClosing(&d->in)) break;
        if (tarnTokenKind(&d->in) != TARN_JSON_MEMBER_NAME) return TARN_JSON_SYNTAX_ERROR;
        char name[TARN_JSON_TOKEN_SIZE];
        strcpy(name, tarnTokenText(&d->in));
        checkOrder(d, FUNCTION_MEMBERS, FUNCTION_MEMBER_COUNT, &position, name);
        int member = indexOf(name, FUNCTION_MEMBERS, FUNCTION_MEMBER_COUNT);
        r = member < 0 ? tarnTokenSkipValue(&d->in) : scalarValue(d);
        if (r != TARN_JSON_TOKEN) return r;
        tarnApiFunctionSetMember(&fn, member, d->text);
    }
    // As for devices, only a function whose closing bracket was met is registered.
    tarnApiJsonRegisterFunction(d->scan, &fn);
    return TARN_JSON_TOKEN;
}

// Reads the opening bracket a section must start with.
static int expectOpening(PlainDecoder *d, char bracket) {
    int r = tarnTokenNext(&d->in);
    if (r != TARN_JSON_TOKEN) return r;
    // Both tests are needed: a string may begin with "[" as well, and an opening bracket may be of
    // the other kind.
    return tarnTokenText(&d->in)[0] == bracket && tarnTokenIsOpening(&d->in)
               ? TARN_JSON_TOKEN
               : TARN_JSON_SYNTAX_ERROR;
}

// An array of device structures (no class) or of function structures of a class; ends at its
// closing "]".
static int structures(PlainDecoder *d, tarnStrRef className) {
    int r = expectOpening(d, '[');
    while (r == TARN_JSON_TOKEN) {
        if ((r = tarnTokenNext(&d->in)) != TARN_JSON_TOKEN) break;
        // An empty array ends here on the first pass. r is TARN_JSON_TOKEN at this point, which
        // tells the caller that the section was complete.
        if (tarnTokenIsClosing(&d->in)) break;
        if (tarnTokenText(&d->in)[0] != '{' || !tarnTokenIsOpening(&d->in))
            return TARN_JSON_SYNTAX_ERROR;
        // TARN_INVALID_REF doubles as the mark for "these are devices", so a real class must never
        // be passed with that value.
        r = className == TARN_INVALID_REF ? device(d) : function(d, className);
    }
    return r;
}

// A structure whose member names are function classes and whose values are arrays of the functions
// in that class.
static int yellowPages(PlainDecoder *d) {
    int r = expectOpening(d, '{');
    while (r == TARN_JSON_TOKEN) {
        if ((r = tarnTokenNext(&d->in)) != TARN_JSON_TOKEN) break;
        if (tarnTokenIsClosing(&d->in)) break;
        if (tarnTokenKind(&d->in) != TARN_JSON_MEMBER_NAME) return TARN_JSON_SYNTAX_ERROR;
        int className = tarnApiIntern(tarnTokenText(&d->in));
        // With a full dictionary the class cannot be named, so its whole array is passed over and
        // reading goes on with the next class. The decode as a whole still succeeds.
        if (className < 0) {
            r = tarnTokenSkipValue(&d->in);
            continue;
        }
        r = structures(d, (tarnStrRef)className);
    }
    return r;
}

// The structure being read, which decides what names count in it: "adminPassword" matters in
// NETWORK and is passed over in MODULE.
enum { TOP, MODULE, NETWORK, SERVICES };

// The members of a section structure: the few the core reads, the others passed over. Ends at
// its closing "}".
static int section(PlainDecoder *d, int kind);

// Calls section, which calls back here. Only TOP opens further sections, so the recursion ends at
// the second level however deep the reply nests.
static int member(PlainDecoder *d, int kind, const char *name) {
    if (kind == TOP && !strcmp(name, "module")) return section(d, MODULE);
    if (kind == TOP && !strcmp(name, "network")) return section(d, NETWORK);
    if (kind == TOP && !strcmp(name, "services")) return section(d, SERVICES);
    if (kind == SERVICES && !strcmp(name, "whitePages")) return structures(d, TARN_INVALID_REF);
    if (kind == SERVICES && !strcmp(name, "yellowPages")) return yellowPages(d);
    if (kind == MODULE && !strcmp(name, "firmwareRelease")) {
        int r = scalarValue(d);
        if (r == TARN_JSON_TOKEN) {
            tarnStrCopy(d->scan->firmwareRelease, sizeof d->scan->firmwareRelease, d->text,
                        sizeof d->scan->firmwareRelease - 1);
            // Set only after the value was read in full, which tells an empty release text from a
            // reply without one.
            d->scan->firmwareSeen = 1;
        }
        return r;
    }
    if (kind == NETWORK && !strcmp(name, "adminPassword")) {
        int r = scalarValue(d);
        // Only whether the text is empty matters, not what it says: any non-empty value gives 1.
        if (r == TARN_JSON_TOKEN) d->scan->writeProtected = d->text[0] != 0;
        return r;
    }
    return tarnTokenSkipValue(&d->in);
}

static int section(PlainDecoder *d, int kind) {
    // The outermost "{" was already consumed by tarnApiJsonDecodePlain; every other section still
    // has to read its own.
    int r = kind == TOP ? TARN_JSON_TOKEN : expectOpening(d, '{');
    while (r == TARN_JSON_TOKEN) {
        if ((r = tarnTokenNext(&d->in)) != TARN_JSON_TOKEN) break;
        if (tarnTokenIsClosing(&d->in)) break;
        if (tarnTokenKind(&d->in) != TARN_JSON_MEMBER_NAME) return TARN_JSON_SYNTAX_ERROR;
        char name[TARN_JSON_TOKEN_SIZE];
        strcpy(name, tarnTokenText(&d->in));
        r = member(d, kind, name);
    }
    return r;
}

tarnErrorCode tarnApiJsonDecodePlain(tarnApiJsonScan *scan, const char *reply, int length,
                                     char *errmsg) {
    PlainDecoder d;
    d.scan = scan;
    tarnTokenReaderInit(&d.in, reply, length, TARN_JSON_HTTP_START);
    int r = tarnTokenNext(&d.in);
    if (r != TARN_JSON_TOKEN) return stopped(r, errmsg, __LINE__);
    if (tarnTokenKind(&d.in) != TARN_JSON_HTTP_CODE || strcmp(tarnTokenText(&d.in), "200") != 0)
        return invalid(errmsg, __LINE__);
    // The status text after the code is optional: when present it is stepped over, otherwise this
    // token is already the start of the body.
    r = tarnTokenNext(&d.in);
    if (r == TARN_JSON_TOKEN && tarnTokenKind(&d.in) == TARN_JSON_HTTP_MESSAGE)
        r = tarnTokenNext(&d.in);
    if (r != TARN_JSON_TOKEN) return stopped(r, errmsg, __LINE__);
    if (tarnTokenText(&d.in)[0] != '{' || !tarnTokenIsOpening(&d.in))
        return invalid(errmsg, __LINE__);
    r = section(&d, TOP);
    // One more read after the final "}" must report TARN_JSON_DONE. Another token there means
    // trailing text and fails the decode, although the entries met on the way are registered by
    // then.
    if (r == TARN_JSON_TOKEN) r = tarnTokenNext(&d.in);
    if (r != TARN_JSON_DONE)
        return stopped(r == TARN_JSON_TOKEN ? TARN_JSON_SYNTAX_ERROR : r, errmsg, __LINE__);
    return TARN_SUCCESS;
}
