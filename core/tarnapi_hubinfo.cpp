// A hub's info.json (its serial number and the protocols it speaks) and the choice of the
// protocol the library uses with it.
#include "core/tarnhub.h"

#include "core/tarndebug.h"
#include "core/tarnjson.h"
#include "core/tarnmemory.h"

#include <string.h>

static const char *const TAG = "tarnapi";

const char *tarnHubProtocolName(int code) {
    // Indexed directly by the protocol code, so the order must follow the numeric values of the
    // constants. Codes 0 to 5 have a name; -1 or 6 gives "Unknown".
    static const char *const names[] = {"Legacy",    "Auto",        "HTTP",
                                        "WebSocket", "Secure HTTP", "Secure WebSocket"};
    if (code >= 0 && code < (int)(sizeof names / sizeof names[0])) return names[code];
    return "Unknown";
}

// Names are matched exactly and in lower case: "WS" counts as unknown.
static int protocolCode(const char *name) {
    if (strcmp(name, "wss") == 0) return TARN_HUB_PROTO_WSS;
    if (strcmp(name, "https") == 0) return TARN_HUB_PROTO_HTTPS;
    if (strcmp(name, "ws") == 0) return TARN_HUB_PROTO_WS;
    if (strcmp(name, "http") == 0) return TARN_HUB_PROTO_HTTP;
    return TARN_HUB_PROTO_UNKNOWN;
}

// Passes over a value whose first token has just been read.
static int skipValue(tarnJsonParser *p) {
    bool opens = (p->state == TARN_JSON_ARRAY || p->state == TARN_JSON_STRUCT) &&
                 (p->token[0] == '[' || p->token[0] == '{');
    if (!opens) return TARN_JSON_TOKEN;
    // The depth that the matching closing bracket reports: the opening one is already counted in
    // p->depth, so a container opened at depth 2 ends with a bracket at depth 1. Inner brackets
    // stay above that.
    int depth = p->depth - 1;
    for (;;) {
        int r = tarnJsonNext(p);
        if (r != TARN_JSON_TOKEN) return r;
        bool closes = (p->state == TARN_JSON_ARRAY || p->state == TARN_JSON_STRUCT) &&
                      (p->token[0] == ']' || p->token[0] == '}');
        if (closes && p->depth == depth) return TARN_JSON_TOKEN;
    }
}

static tarnErrorCode invalid(char *errmsg, const char *text, int line) {
    return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, text, TAG, line);
}

// One element of the "port" array: "name:port".
static tarnErrorCode parseProtocol(const char *text, tarnHubProtocol *out, char *errmsg) {
    // The first colon separates the parts: "ws:4444" gives the name "ws" and the port 4444. A text
    // without a colon is an error.
    const char *colon = strchr(text, ':');
    if (!colon) return invalid(errmsg, "Invalid protocol definition info.json.", __LINE__);
    char name[TARN_JSON_TOKEN_SIZE];
    size_t n = (size_t)(colon - text);
    memcpy(name, text, n);
    name[n] = 0;
    // Stays 0 when no digit follows the colon, and reading ends at the first other character.
    // Since the loop also stops once the value exceeds 0xFFFF, it never gets above 655359 and
    // cannot overflow: "70000" is read in full and then refused.
    long port = 0;
    const char *q = colon + 1;
    while (*q >= '0' && *q <= '9' && port <= 0xFFFF) port = port * 10 + (*q++ - '0');
    // A port that does not fit in 16 bits would name another one.
    if (port > 0xFFFF) return invalid(errmsg, "Invalid protocol definition info.json.", __LINE__);
    out->code = protocolCode(name);
    out->port = (uint16_t)port;
    // An unknown protocol is no error. The entry keeps its place in the table, and
    // tarnHubChooseProtocol steps over it later.
    if (out->code == TARN_HUB_PROTO_UNKNOWN)
        tarnDebugLog(TAG, __LINE__, "Unknown proto found in info.json (%s)\n", name);
    return TARN_SUCCESS;
}

static tarnErrorCode parsePortArray(tarnJsonParser *p, tarnHubProtocol *protocols, int *count,
                                    char *errmsg) {
    for (;;) {
        int r = tarnJsonNext(p);
        // Data that ends inside the array is accepted, and the entries read so far are kept.
        if (r == TARN_JSON_NEED_DATA || r == TARN_JSON_DONE) return TARN_SUCCESS;
        if (r != TARN_JSON_TOKEN) return invalid(errmsg, "Invalid info.json file", __LINE__);
        // This is the end of the port array itself, since skipValue consumes nested arrays with
        // their brackets.
        if (p->state == TARN_JSON_ARRAY && p->token[0] == ']') return TARN_SUCCESS;
        // Once the table is full, further strings fall through to skipValue, which has nothing to
        // do for them, so surplus entries are dropped without an error.
        if (p->state == TARN_JSON_STRING && *count < TARN_HUB_PROTO_TABLE_SIZE) {
            tarnErrorCode rc = parseProtocol(p->token, &protocols[*count], errmsg);
            // One malformed entry fails the whole array, and with it the parsing of info.json.
            if (rc < 0) return rc;
            (*count)++;
            continue;
        }
        r = skipValue(p);
        if (r == TARN_JSON_SYNTAX_ERROR) return invalid(errmsg, "Invalid info.json file", __LINE__);
    }
}

tarnErrorCode tarnHubParseInfoJson(const char *reply, int len, char *serial,
                                   tarnHubProtocol protocols[TARN_HUB_PROTO_TABLE_SIZE],
                                   int *protocolCount, char *errmsg) {
    // The results are cleared first, so that a reply without these members yields an empty serial
    // and a count of 0. After an error they may be partly filled, and the caller must discard
    // them.
    serial[0] = 0;
    memset(protocols, 0, sizeof(tarnHubProtocol) * TARN_HUB_PROTO_TABLE_SIZE);
    *protocolCount = 0;

    tarnJsonParser p;
    tarnJsonInit(&p, reply, len, TARN_JSON_HTTP_START);
    if (tarnJsonNext(&p) != TARN_JSON_TOKEN || p.state != TARN_JSON_HTTP_CODE)
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Invalid HTML response", TAG, __LINE__);
    // A well-formed reply with another status gets its own error code, which sets a hub without
    // info.json apart from a garbled answer.
    if (strcmp(p.token, "200") != 0)
        return tarnFormatError(TARN_NOT_SUPPORTED, errmsg, "Hub does not implement info.json", TAG,
                               __LINE__);
    if (tarnJsonNext(&p) != TARN_JSON_TOKEN || p.state != TARN_JSON_HTTP_MESSAGE)
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Invalid HTML response", TAG, __LINE__);
    if (tarnJsonNext(&p) != TARN_JSON_TOKEN || p.state != TARN_JSON_STRUCT || p.token[0] != '{')
        return invalid(errmsg, "Not a JSON struct", __LINE__);

    for (;;) {
        int r = tarnJsonNext(&p);
        if (r == TARN_JSON_NEED_DATA || r == TARN_JSON_DONE) return TARN_SUCCESS;
        if (r != TARN_JSON_TOKEN) return invalid(errmsg, "Invalid info.json file", __LINE__);
        // Only names directly inside the outer structure count; its members have depth 1.
        // Everything else, such as the continuation of a long string, is stepped over here.
        if (p.state != TARN_JSON_MEMBER_NAME || p.depth != 1) continue;
        char name[TARN_JSON_TOKEN_SIZE];
        // The next read replaces p.token, while the name is still needed to decide what to do with
        // the value.
        memcpy(name, p.token, sizeof name);

        r = tarnJsonNext(&p);
        if (r == TARN_JSON_SYNTAX_ERROR) return invalid(errmsg, "Invalid info.json file", __LINE__);
        if (strcmp(name, "serialNumber") == 0) {
            if (r != TARN_JSON_TOKEN || p.state != TARN_JSON_STRING)
                return invalid(errmsg, "Invalid serialNumber in info.json file", __LINE__);
            // A longer serial number is cut to TARN_SERIAL_SIZE - 1 characters, so the caller's
            // buffer must hold TARN_SERIAL_SIZE.
            tarnStrCopy(serial, TARN_SERIAL_SIZE, p.token, TARN_SERIAL_SIZE - 1);
        } else if (strcmp(name, "port") == 0) {
            if (r != TARN_JSON_TOKEN || p.state != TARN_JSON_ARRAY || p.token[0] != '[')
                return invalid(errmsg, "Invalid info.json file (port should be a array", __LINE__);
            tarnErrorCode rc = parsePortArray(&p, protocols, protocolCount, errmsg);
            if (rc < 0) return rc;
        } else if (r == TARN_JSON_TOKEN) {
            if (skipValue(&p) == TARN_JSON_SYNTAX_ERROR)
                return invalid(errmsg, "Invalid info.json file", __LINE__);
        } else {
            return TARN_SUCCESS; // the data ended inside a member
        }
    }
}

tarnErrorCode tarnHubChooseProtocol(tarnHubRecord *hub, char *errmsg) {
    char name[TARN_HUB_NAME_SIZE];
    // The name may carry a password, so only the masked copy goes to the log.
    tarnMaskUrlPassword(hub->name, name, sizeof name);
    // A serial number is present only after info.json was read, and the hub's own protocol list
    // then decides. Without one, the protocol from the URL is used.
    if (hub->serial[0]) {
        while (hub->nextProtocol < hub->protocolCount &&
               hub->nextProtocol < TARN_HUB_PROTO_TABLE_SIZE) {
            // The position moves on even for the entry that is chosen, so another call continues
            // behind it. With wss, ws and http listed, the first call passes wss and takes ws, the
            // second takes http, and the third fails.
            const tarnHubProtocol *entry = &hub->protocols[hub->nextProtocol++];
            if (entry->code == TARN_HUB_PROTO_HTTP || entry->code == TARN_HUB_PROTO_WS) {
                tarnDebugLog(TAG, __LINE__, "Hub %s will use %s proto on port %d\n", name,
                             tarnHubProtocolName(entry->code), entry->port);
                // A TARN_HUB_PROTO code is stored in a field that other code compares with
                // TARN_URL_PROTO values, so the two sets must agree on HTTP and WebSocket.
                hub->protocol = entry->code;
                hub->port = entry->port;
                return TARN_SUCCESS;
            }
            tarnDebugLog(TAG, __LINE__, "Skip proto %s port %d\n", tarnHubProtocolName(entry->code),
                         entry->port);
        }
        return invalid(errmsg, "No more proto in info.json", __LINE__);
    }
    // readInfoJson leaves TARN_URL_PROTO_NONE behind when the reply could not be parsed. Such a
    // hub is tried over WebSocket on the port of its URL.
    if (hub->protocol == TARN_URL_PROTO_NONE) hub->protocol = TARN_URL_PROTO_WS;
    if (hub->protocol == TARN_URL_PROTO_HTTP || hub->protocol == TARN_URL_PROTO_WS)
        return TARN_SUCCESS;
    return invalid(errmsg, "Not supported", __LINE__);
}
