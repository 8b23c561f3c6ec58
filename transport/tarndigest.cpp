#include "transport/tarndigest.h"

#include "core/tarnerror.h"
#include "platform/random.h"

#include <string.h>

namespace {

const char kHexDigits[] = "0123456789abcdef";

void toHex(char *out, const uint8_t *bytes, int count) {
    for (int i = 0; i < count; i++) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 15];
    }
    out[2 * count] = 0;
}

// Eight hexadecimal digits of a 32-bit number, most significant first.
void hex32(char out[9], uint32_t value) {
    for (int i = 7; i >= 0; i--, value >>= 4) out[i] = kHexDigits[value & 15];
    out[8] = 0;
}

void md5Text(tarnMD5Context *ctx, const char *text) {
    if (text) tarnMD5Update(ctx, text, strlen(text));
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool startsWithNoCase(const char *text, const char *end, const char *prefix) {
    for (; *prefix; prefix++, text++) {
        if (text >= end) return false;
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
        char p = *prefix;
        if (p >= 'A' && p <= 'Z') p = (char)(p + 32);
        if (c != p) return false;
    }
    return true;
}

// A quoted value found in the challenge line, before anything in the reply is changed.
struct Field {
    const char *name;
    char *start; // first character after the opening quote, null when the field is absent
    char *quote; // its closing quote
};

// Parses the parameters of one challenge line [p, lineEnd). Returns false on anything that
// must not be answered: a repeated, unquoted, unterminated or over-long known field.
bool parseParameters(char *p, char *lineEnd, Field *fields, int fieldCount) {
    for (;;) {
        while (p < lineEnd && (isBlank(*p) || *p == ',')) p++;
        if (p >= lineEnd) return true;
        char *name = p;
        while (p < lineEnd && *p != '=' && *p != ',' && !isBlank(*p)) p++;
        int nameLen = (int)(p - name);
        Field *field = nullptr;
        for (int i = 0; i < fieldCount; i++) {
            if ((int)strlen(fields[i].name) == nameLen &&
                startsWithNoCase(name, p, fields[i].name)) {
                field = &fields[i];
            }
        }
        if (field) {
            if (field->start) return false;
            if (lineEnd - p < 2 || p[0] != '=' || p[1] != '"') return false;
            char *start = p + 2;
            char *quote = (char *)memchr(start, '"', (size_t)(lineEnd - start));
            if (!quote || quote - start > TARN_DIGEST_MAX_FIELD) return false;
            field->start = start;
            field->quote = quote;
            p = quote + 1;
            continue;
        }
        // Any other parameter is passed over up to the next comma, but a comma inside its
        // quoted value does not count: it could otherwise start a forged field.
        bool quoted = false;
        for (; p < lineEnd; p++) {
            if (*p == '"')
                quoted = !quoted;
            else if (*p == ',' && !quoted)
                break;
        }
        if (quoted) return false;
        if (p >= lineEnd) return true;
    }
}

bool safeInHeader(const char *text) {
    return text && !strpbrk(text, "\"\r\n");
}

// Appends text to out within size bytes; false once it does not fit.
bool append(char *out, int size, int *len, const char *text) {
    size_t n = strlen(text);
    if ((size_t)(size - *len) <= n) return false;
    memcpy(out + *len, text, n + 1);
    *len += (int)n;
    return true;
}

} // namespace

void tarnDigestHA1(const char *user, const char *password, const char *realm,
                   uint8_t ha1[TARN_MD5_SIZE]) {
    tarnMD5Context ctx;
    tarnMD5Init(&ctx);
    md5Text(&ctx, user);
    tarnMD5Update(&ctx, ":", 1);
    md5Text(&ctx, realm);
    tarnMD5Update(&ctx, ":", 1);
    md5Text(&ctx, password);
    tarnMD5Final(&ctx, ha1);
}

int tarnDigestParseChallenge(char *reply, int len, const char **scheme, const char **realm,
                             const char **qop, const char **nonce, const char **opaque) {
    if (!reply || len <= 0) return -1;
    char *const end = reply + len;
    static const char kHeader[] = "WWW-Authenticate:";
    const int headerLen = (int)sizeof kHeader - 1;

    // The first line is the status line; the challenge is one of the header lines after it.
    char *line = (char *)memchr(reply, '\n', (size_t)len);
    if (!line) return -1;
    line++;
    for (;;) {
        if (end - line < 26) return -1;
        if (*line == '\r' || *line == '\n') return -1; // end of the header
        if (startsWithNoCase(line, end, kHeader)) break;
        line = (char *)memchr(line, '\n', (size_t)(end - line));
        if (!line) return -1;
        line++;
    }

    // The line must have arrived whole, up to its carriage return.
    char *lineEnd = line;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') lineEnd++;
    if (lineEnd >= end || *lineEnd != '\r') return -1;
    // The values are handed out as zero-terminated texts: a zero byte inside would cut one.
    if (memchr(line, 0, (size_t)(lineEnd - line))) return -1;

    char *p = line + headerLen;
    while (p < lineEnd && isBlank(*p)) p++;
    char *schemeStart = p;
    while (p < lineEnd && !isBlank(*p)) p++;
    if (p >= lineEnd || p == schemeStart) return -1;
    char *schemeEnd = p;

    Field fields[] = {{"realm", nullptr, nullptr},
                      {"qop", nullptr, nullptr},
                      {"nonce", nullptr, nullptr},
                      {"opaque", nullptr, nullptr}};
    if (!parseParameters(p, lineEnd, fields, 4)) return -1;
    const Field &realmField = fields[0], &qopField = fields[1], &nonceField = fields[2],
                &opaqueField = fields[3];
    if (!realmField.start || realmField.start == realmField.quote || !nonceField.start) return -1;

    // Accepted: only now end each text with a zero in place.
    *lineEnd = 0;
    *schemeEnd = 0;
    for (Field &f : fields) {
        if (f.quote) *f.quote = 0;
    }
    if (scheme) *scheme = schemeStart;
    if (realm) *realm = realmField.start;
    if (qop) *qop = qopField.start ? qopField.start : "";
    if (nonce) *nonce = nonceField.start;
    if (opaque) *opaque = opaqueField.start;
    return 0;
}

void tarnDigestResponse(char out[TARN_DIGEST_HEX_SIZE], const uint8_t ha1[TARN_MD5_SIZE],
                        const char *nonce, const char *nc, const char *cnonce,
                        const uint8_t ha2[TARN_MD5_SIZE]) {
    char hex[TARN_DIGEST_HEX_SIZE];
    tarnMD5Context ctx;
    tarnMD5Init(&ctx);
    toHex(hex, ha1, TARN_MD5_SIZE);
    tarnMD5Update(&ctx, hex, 32);
    tarnMD5Update(&ctx, ":", 1);
    md5Text(&ctx, nonce);
    tarnMD5Update(&ctx, ":", 1);
    if (nc && cnonce) {
        md5Text(&ctx, nc);
        tarnMD5Update(&ctx, ":", 1);
        md5Text(&ctx, cnonce);
        tarnMD5Update(&ctx, ":auth:", 6);
    }
    toHex(hex, ha2, TARN_MD5_SIZE);
    tarnMD5Update(&ctx, hex, 32);
    uint8_t digest[TARN_MD5_SIZE];
    tarnMD5Final(&ctx, digest);
    toHex(out, digest, TARN_MD5_SIZE);
}

int tarnDigestAuthorization(char *out, int size, const char *user, const char *realm,
                            const uint8_t ha1[TARN_MD5_SIZE], const char *nonce, const char *opaque,
                            int32_t *nonceCount, const char *method, const char *uri) {
    if (!out || size <= 0) return TARN_INVALID_ARGUMENT;
    out[0] = 0;
    // Every text goes between double quotes of a header line: a quote or a line end in any of
    // them would end the value early or start a header of its own.
    if (!ha1 || !method || !safeInHeader(user) || !safeInHeader(realm) || !safeInHeader(nonce) ||
        !safeInHeader(uri) || (opaque && !safeInHeader(opaque)) || strpbrk(method, "\r\n"))
        return TARN_INVALID_ARGUMENT;

    uint8_t ha2[TARN_MD5_SIZE];
    tarnMD5Context ctx;
    tarnMD5Init(&ctx);
    md5Text(&ctx, method);
    tarnMD5Update(&ctx, ":", 1);
    md5Text(&ctx, uri);
    tarnMD5Final(&ctx, ha2);

    char nc[9] = "", cnonce[9] = "";
    uint32_t count = 0;
    if (nonceCount) {
        count = (uint32_t)*nonceCount + 1;
        hex32(nc, count);
        uint32_t random;
        if (tarnSecureRandom(&random, sizeof random) != 0) return TARN_IO_ERROR;
        hex32(cnonce, random);
    }
    char response[TARN_DIGEST_HEX_SIZE];
    tarnDigestResponse(response, ha1, nonce, nonceCount ? nc : nullptr,
                       nonceCount ? cnonce : nullptr, ha2);

    int len = 0;
    bool fits = append(out, size, &len, "Authorization: Digest username=\"") &&
                append(out, size, &len, user) && append(out, size, &len, "\", realm=\"") &&
                append(out, size, &len, realm) && append(out, size, &len, "\", nonce=\"") &&
                append(out, size, &len, nonce) && append(out, size, &len, "\", uri=\"") &&
                append(out, size, &len, uri);
    if (fits && nonceCount) {
        fits = append(out, size, &len, "\", qop=auth, nc=") && append(out, size, &len, nc) &&
               append(out, size, &len, ", cnonce=\"") && append(out, size, &len, cnonce);
    }
    fits = fits && append(out, size, &len, "\", response=\"") && append(out, size, &len, response);
    if (fits && opaque) {
        fits = append(out, size, &len, "\", opaque=\"") && append(out, size, &len, opaque);
    }
    fits = fits && append(out, size, &len, "\"\r\n");
    if (!fits) {
        // Half a header would be sent as if it were whole.
        out[0] = 0;
        return TARN_INVALID_ARGUMENT;
    }
    if (nonceCount) *nonceCount = (int32_t)count;
    return len;
}

bool tarnWsAuthProof(uint32_t nonce, const uint8_t ha1[TARN_MD5_SIZE], const uint8_t *expected,
                     uint8_t *proof) {
    char text[41];
    toHex(text, ha1, TARN_MD5_SIZE);
    const uint8_t nonceBytes[4] = {(uint8_t)nonce, (uint8_t)(nonce >> 8), (uint8_t)(nonce >> 16),
                                   (uint8_t)(nonce >> 24)};
    toHex(text + 32, nonceBytes, 4);
    uint8_t digest[TARN_SHA1_SIZE];
    tarnSHA1(text, digest);
    if (proof) memcpy(proof, digest, TARN_SHA1_SIZE);
    if (!expected) return false;
    // Compared in full whatever differs, so the time taken tells nothing about the proof.
    uint8_t diff = 0;
    for (int i = 0; i < TARN_SHA1_SIZE; i++) diff |= (uint8_t)(digest[i] ^ expected[i]);
    return diff == 0;
}
