// Hub URLs: "[auto://|http://|ws://][user:password@]host[:port][/subdomain[/...]]".
#include "core/tarnurl.h"

#include "core/tarnhash.h"
#include "core/tarnmemory.h"

#include <string.h>

namespace {

// The parser's messages carry no file tag: they describe the text the user gave.
int syntaxError(char *errmsg, const char *text) {
    if (errmsg) tarnStrCopy(errmsg, TARN_ERRMSG_SIZE, text, TARN_ERRMSG_SIZE - 1);
    return -1;
}

// Interns (or looks up) len bytes of text, cut to the dictionary's key size. *missing is set
// when a test-only lookup finds nothing.
tarnStrRef internPart(const char *text, int len, int testOnly, int *missing) {
    if (len > TARN_URL_PART_MAX) len = TARN_URL_PART_MAX;
    tarnStrRef ref = tarnDictPut(text, len, testOnly);
    if (ref == TARN_INVALID_REF) *missing = 1;
    return ref;
}

const char *findIn(const char *from, const char *end, char c) {
    for (const char *p = from; p < end; p++)
        if (*p == c) return p;
    return nullptr;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A dotted host whose first label is a number from 1 to 255, short enough for an address.
bool looksLikeIPv4(const char *host, int len) {
    const char *dot = findIn(host, host + len, '.');
    if (!dot || len >= 16) return false;
    int labelLen = (int)(dot - host);
    if (labelLen < 1 || labelLen > 3) return false;
    int value = 0;
    for (const char *p = host; p < dot; p++) {
        if (!isDigit(*p)) return false;
        value = value * 10 + (*p - '0');
    }
    return value >= 1 && value <= 255;
}

struct Prefix {
    const char *text;
    int protocol;
};

const Prefix kPrefixes[] = {
    {"auto://", TARN_URL_PROTO_AUTO},
    {"http://", TARN_URL_PROTO_HTTP},
    {"ws://", TARN_URL_PROTO_WS},
};

} // namespace

int tarnUrlParseRecord(const char *text, int testOnly, tarnUrlRecord *rec, char *errmsg) {
    tarnUrlClear(rec);
    if (!text || !*text) return 0; // everything absent, port 0xFFFF: no hub at all
    rec->port = TARN_URL_DEFAULT_PORT;
    int missing = 0;

    const char *p = text;
    for (const Prefix &prefix : kPrefixes) {
        size_t n = strlen(prefix.text);
        if (strncmp(p, prefix.text, n) == 0) {
            rec->protocol = (uint16_t)prefix.protocol;
            p += n;
            break;
        }
    }
    const char *end = p + strlen(p);

    const char *slash = findIn(p, end, '/');
    const char *at = findIn(p, slash ? slash : end, '@');
    if (at) {
        const char *colon = findIn(p, end, ':');
        if (!colon || colon > at) return syntaxError(errmsg, "missing authentication parameter");
        if (colon - p > TARN_URL_PART_MAX) return syntaxError(errmsg, "username too long");
        if (at - (colon + 1) > TARN_URL_PART_MAX) return syntaxError(errmsg, "password too long");
        rec->user = internPart(p, (int)(colon - p), testOnly, &missing);
        rec->password = internPart(colon + 1, (int)(at - colon - 1), testOnly, &missing);
        p = at + 1;
        slash = findIn(p, end, '/');
    }

    const char *hostEnd = slash ? slash : end;
    if (slash) {
        const char *subStart = slash + 1;
        const char *subEnd = findIn(subStart, end, '/');
        if (!subEnd) subEnd = end;
        if (subEnd - subStart > TARN_URL_PART_MAX) return syntaxError(errmsg, "subdomain too long");
        // "hub/" names the same hub as "hub": an empty segment is no subdomain.
        if (subEnd > subStart)
            rec->subdomain = internPart(subStart, (int)(subEnd - subStart), testOnly, &missing);
    }

    const char *colon = findIn(p, hostEnd, ':');
    if (colon) {
        const char *portText = colon + 1;
        if (hostEnd - portText > 7) return syntaxError(errmsg, "invalid port");
        long value = 0;
        const char *q = portText;
        while (q < hostEnd && isDigit(*q)) value = value * 10 + (*q++ - '0');
        // A port that is no number, or does not fit in 16 bits, would silently name
        // another port.
        if (q == portText || value > 0xFFFF) return syntaxError(errmsg, "invalid port");
        rec->port = (uint16_t)value;
        hostEnd = colon;
    }

    int hostLen = (int)(hostEnd - p);
    if (looksLikeIPv4(p, hostLen)) {
        rec->host = internPart(p, hostLen, testOnly, &missing);
    } else {
        const char *dot = findIn(p, hostEnd, '.');
        int labelLen = (int)((dot ? dot : hostEnd) - p);
        if (labelLen > TARN_URL_PART_MAX) return syntaxError(errmsg, "hostname too long");
        const char *domain = dot ? dot + 1 : p;
        if (hostEnd - domain > TARN_URL_PART_MAX)
            return syntaxError(errmsg, "domain name too long");
        if (dot) rec->host = internPart(p, labelLen, testOnly, &missing);
        rec->domain = internPart(domain, (int)(hostEnd - domain), testOnly, &missing);
    }
    return missing ? 1 : 0;
}

tarnUrlRef tarnUrlParse(const char *text, int testOnly, char *errmsg) {
    tarnUrlRecord rec;
    int rc = tarnUrlParseRecord(text, testOnly, &rec, errmsg);
    if (rc != 0) return TARN_INVALID_REF;
    return tarnUrlIntern(&rec, testOnly);
}
