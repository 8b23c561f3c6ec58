// The upgrade handshake of RFC 6455: the key sent with the request and the check of the hub's
// reply header.
#include "transport/tarnws.h"

#include "core/tarndebug.h"
#include "core/tarnerror.h"
#include "platform/random.h"
#include "transport/tarnmd5.h"
#include "transport/tarnsha1.h"

#include <string.h>

// Builds the key for the upgrade request and later decides whether the hub's reply proves it saw
// that key. The key is an MD5 digest over random bytes and the request line, in base64. The reply
// check walks the header line by line and hands the accept value to a helper that recomputes it
// from the same key, so the caller must keep the key until the reply arrives.
#define ACCEPT_GUID "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
#define ACCEPT_HEADER "Sec-WebSocket-Accept: "
#define ACCEPT_VALUE_MAX 80

// Packs three bytes into 24 bits and emits four 6-bit digits, with '=' for missing bytes: the
// single byte 0x4D gives "TQ==". out needs four characters per started group of three, plus one
// for the terminator, which the returned length leaves out.
int tarnWsBase64(const uint8_t *bytes, int length, char *out) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int n = 0;
    for (int i = 0; i < length; i += 3) {
        uint32_t v = (uint32_t)bytes[i] << 16;
        if (i + 1 < length) v |= (uint32_t)bytes[i + 1] << 8;
        if (i + 2 < length) v |= bytes[i + 2];
        out[n++] = digits[(v >> 18) & 63];
        out[n++] = digits[(v >> 12) & 63];
        out[n++] = i + 1 < length ? digits[(v >> 6) & 63] : '=';
        out[n++] = i + 2 < length ? digits[v & 63] : '=';
    }
    out[n] = 0;
    return n;
}

// Returns the key's length, or TARN_IO_ERROR with key untouched when no random bytes are
// available. A 16-byte MD5 digest becomes 24 characters plus the terminator.
int tarnWsMakeKey(const char *requestLine, int length, char key[TARN_WS_KEY_SIZE]) {
    uint16_t r;
    if (tarnSecureRandom(&r, sizeof r) != 0) return TARN_IO_ERROR;
    uint8_t seed[2] = {(uint8_t)r, (uint8_t)(r >> 8)};
    tarnMD5Context md5;
    tarnMD5Init(&md5);
    tarnMD5Update(&md5, seed, sizeof seed);
    tarnMD5Update(&md5, requestLine, (size_t)length);
    uint8_t digest[TARN_MD5_SIZE];
    tarnMD5Final(&md5, digest);
    return tarnWsBase64(digest, TARN_MD5_SIZE, key);
}

bool tarnWsCheckAccept(const char *value, int length, const char *key, int keyLength) {
    if (length >= ACCEPT_VALUE_MAX) {
        tarnDebugLog(TARN_WS_TAG, __LINE__, "Bad WebSocket header (%d)\n", length);
        return false;
    }
    tarnSHA1Context sha;
    tarnSHA1Init(&sha);
    tarnSHA1Update(&sha, key, (size_t)keyLength);
    // sizeof counts the terminating zero, which must stay out of the hash.
    tarnSHA1Update(&sha, ACCEPT_GUID, sizeof ACCEPT_GUID - 1);
    uint8_t digest[TARN_SHA1_SIZE];
    tarnSHA1Final(&sha, digest);
    // The 20-byte SHA-1 digest encodes to 28 characters, 29 with the terminator.
    char expected[32];
    int expectedLength = tarnWsBase64(digest, TARN_SHA1_SIZE, expected);
    // Comparing lengths first keeps memcmp inside both buffers.
    return length == expectedLength && memcmp(value, expected, (size_t)length) == 0;
}

static int startsWithNoCase(const char *text, int length, const char *prefix) {
    int n = (int)strlen(prefix);
    if (length < n) return 0;
    for (int i = 0; i < n; i++) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a != b) return 0;
    }
    return 1;
}

// Length of the line at text, without its line end; *next is where the following one starts.
static int lineAt(const char *text, int length, int *next) {
    // For "HTTP/1.1 101\r\n", n stops at 13, *next becomes 14 and the result is 12.
    int n = 0;
    while (n < length && text[n] != '\n') n++;
    *next = n < length ? n + 1 : n;
    if (n > 0 && text[n - 1] == '\r') n--;
    return n;
}

tarnErrorCode tarnWsCheckUpgradeReply(const char *header, int length, const char *key,
                                      int keyLength, int *permanent, char *errmsg) {
    *permanent = 1;
    int next;
    int n = lineAt(header, length, &next);
    if (n < 9 || memcmp(header, "HTTP/1.1 ", 9) != 0)
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Bad reply header", TARN_WS_TAG, __LINE__);
    if (n < 12 || memcmp(header + 9, "101", 3) != 0)
        return tarnFormatError(TARN_NOT_SUPPORTED, errmsg, "hub does not support WebSocket",
                               TARN_WS_TAG, __LINE__);
    int accepted = 0;
    int pos = next;
    while (pos < length) {
        const char *line = header + pos;
        n = lineAt(line, length - pos, &next);
        // next counts from line, not from header, so it is added.
        pos += next;
        // An empty line ends the header.
        if (n == 0) break;
        int prefix = (int)sizeof ACCEPT_HEADER - 1;
        if (n > prefix && startsWithNoCase(line, n, ACCEPT_HEADER)) {
            if (!tarnWsCheckAccept(line + prefix, n - prefix, key, keyLength))
                return tarnFormatError(TARN_IO_ERROR, errmsg,
                                       "hub does not use same WebSocket protocol", TARN_WS_TAG,
                                       __LINE__);
            // The loop goes on, so a repeated accept header must match too.
            accepted = 1;
        }
    }
    if (!accepted)
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Invalid WebSocket header", TARN_WS_TAG,
                               __LINE__);
    *permanent = 0;
    return 0;
}
