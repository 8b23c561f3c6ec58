// The one-shot HTTP/1.1 download: info.json of a hub, files for the firmware update.
#include "transport/tarntcp_internal.h"

#include "core/tarnmemory.h"

#include <stdlib.h>
#include <string.h>

// Fetches one resource per call over its own connection, into a heap buffer that passes to the
// caller. The request asks the server to close, so the receive loop reads until the close and
// takes that as the end. The raw bytes then go to the reply tracker, which tells a cut reply from
// a whole one, and after that to the decoder, which removes the chunk framing of a 200 reply.
// Content-Length counts raw bytes, so the check has to come before the decoding.
static const char *const TAG = "tarntcp";

#define DOWNLOAD_START_SIZE 512
#define GROW_MARGIN 256
#define HEADER_FIELD_MAX 127

// Texts that go into the request line or a header: a blank, CR or LF would change the request.
static int safeRequestText(const char *text) {
    // Read as unsigned, bytes from 0x80 up pass; as negative chars they would be refused as below
    // the blank.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p <= ' ' || *p == 0x7F) return 0;
    return 1;
}

static int waitMs(uint64_t ms) {
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : (int)ms;
}

// The HTTP status is not judged: a 404 reply comes back with its length just like a 200. The
// buffer has no terminating zero, and a peer that closes without sending gives length 0 with a
// buffer that still has to be freed.
int tarnTcpDownload(const char *host, uint16_t port, const char *path, uint64_t timeoutMs,
                    uint8_t **reply, char *errmsg) {
    *reply = nullptr;
    if (!host || !path || !safeRequestText(host) || !safeRequestText(path))
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
    char request[DOWNLOAD_START_SIZE];
    if (tarnFormat(request, sizeof request,
                   "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\nAccept-Encoding:\r\n"
                   "User-Agent: Tarnwick\r\n\r\n",
                   path, host) < 0)
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, "Request too long", TAG, __LINE__);

    uint32_t address = tarnTcpResolveName(host, errmsg);
    if (address == 0) return TARN_IO_ERROR;
    // Taken before connecting, so a slow connect leaves less time for the reply; the name lookup
    // above does not count.
    uint64_t deadline = tarnapiTickCount() + timeoutMs;
    tarnSocket s;
    if (tarnTcpConnect(address, port, timeoutMs, &s, errmsg) < 0) return TARN_IO_ERROR;
    int rc = tarnTcpWriteAll(s, request, (int)strlen(request), errmsg);
    if (rc < 0) {
        tarnSocketClose(s);
        return rc;
    }

    int cap = DOWNLOAD_START_SIZE, len = 0;
    uint8_t *buf = (uint8_t *)malloc((size_t)cap);
    // Without a buffer the loop is skipped, but the socket is still closed below.
    tarnErrorCode result = buf ? TARN_SUCCESS : TARN_EXHAUSTED;
    if (!buf) tarnFormatError(result, errmsg, nullptr, TAG, __LINE__);
    while (result == TARN_SUCCESS) {
        uint64_t now = tarnapiTickCount();
        if (now >= deadline) {
            result = tarnFormatError(TARN_TIMEOUT, errmsg, "Timeout", TAG, __LINE__);
            break;
        }
        tarnSocketWaitEntry entry = {s, TARN_SOCKET_READ, 0};
        int ready = tarnSocketWait(&entry, 1, waitMs(deadline - now));
        if (ready < 0) {
            result = tarnTcpSocketError(__LINE__, tarnSocketLastError(), errmsg);
            break;
        }
        // The wait is cut to the int range, so an empty round only leads back to the deadline
        // test.
        if (ready == 0) continue;
        // Keeps more than 256 bytes free, so the receive never gets a zero size, whose 0 result
        // would read as a close. With 256 bytes held, 512 becomes 1024.
        if (len + GROW_MARGIN >= cap) {
            // buf stays valid when realloc fails and is freed after the loop.
            uint8_t *bigger = (uint8_t *)realloc(buf, (size_t)cap * 2);
            if (!bigger) {
                result = tarnFormatError(TARN_EXHAUSTED, errmsg, nullptr, TAG, __LINE__);
                break;
            }
            buf = bigger;
            cap *= 2;
        }
        int n = tarnSocketRecv(s, buf + len, cap - len);
        if (n == 0) break; // the peer closed: the reply is complete
        if (n < 0) {
            int code = tarnSocketLastError();
            if (tarnSocketWouldBlock(code)) continue;
            result = tarnTcpSocketError(__LINE__, code, errmsg);
            break;
        }
        len += n;
    }
    tarnSocketClose(s);
    tarnReplyTracker track;
    tarnReplyTrackReset(&track);
    if (buf) tarnReplyTrackFeed(&track, buf, len);
    // A Content-Length of 100 with only 60 body bytes received fails here, although the close
    // itself looked normal.
    if (result == TARN_SUCCESS && !tarnReplyTrackComplete(&track))
        result = tarnFormatError(TARN_IO_ERROR, errmsg,
                                 "Connection closed before the end of the reply", TAG, __LINE__);
    if (result < 0) {
        free(buf);
        return result;
    }

    uint8_t *decoded = nullptr;
    int decodedLen = tarnHttpDecodeReply(buf, len, &decoded);
    if (decoded) {
        free(buf);
        buf = decoded;
        len = decodedLen;
    }
    *reply = buf;
    return len;
}

// ---- reply header and chunked transfer coding ----

static int isBlank(uint8_t c) {
    return c == ' ' || c == '\t';
}

// Copies [from, to) without blanks, cut to HEADER_FIELD_MAX characters.
static void headerField(const uint8_t *from, const uint8_t *to, char *out) {
    int n = 0;
    for (const uint8_t *p = from; p < to && n < HEADER_FIELD_MAX; p++)
        if (!isBlank(*p)) out[n++] = (char)*p;
    out[n] = 0;
}

static int equalsNoCase(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
        if (x != y) return 0;
    }
    return *a == *b;
}

static int isChunked(const uint8_t *data, int headerEnd) {
    const uint8_t *p = data, *end = data + headerEnd;
    // The status line is not a header.
    while (p < end && *p != '\n') p++;
    while (p < end) {
        const uint8_t *line = ++p;
        while (p < end && *p != '\n') p++;
        const uint8_t *lineEnd = p > line && p[-1] == '\r' ? p - 1 : p;
        const uint8_t *colon = (const uint8_t *)memchr(line, ':', (size_t)(lineEnd - line));
        if (!colon) continue;
        char name[HEADER_FIELD_MAX + 1], value[HEADER_FIELD_MAX + 1];
        headerField(line, colon, name);
        headerField(colon + 1, lineEnd, value);
        // The value has to be this one word: "gzip, chunked" becomes "gzip,chunked" and does not
        // match, so such a reply stays raw.
        if (strcmp(name, "Transfer-Encoding") == 0 && equalsNoCase(value, "chunked")) return 1;
    }
    return 0;
}

static int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Copies the header unchanged, then appends the data of each chunk without its framing: a body of
// "4" CR LF "Wiki" CR LF "0" CR LF CR LF shrinks from 14 bytes to 4.
int tarnHttpDecodeReply(const uint8_t *reply, int len, uint8_t **decoded) {
    *decoded = nullptr;
    if (len < 12 || memcmp(reply, "HTTP/1.1 200", 12) != 0) return len;
    int headerEnd = tarnHttpHeaderEnd(reply, len);
    if (headerEnd < 0 || !isChunked(reply, headerEnd)) return len;

    // The decoded reply is never longer than the raw one.
    uint8_t *out = (uint8_t *)malloc((size_t)len);
    if (!out) return len;
    int bodyStart = headerEnd + 4;
    memcpy(out, reply, (size_t)bodyStart);
    int n = bodyStart;
    const uint8_t *p = reply + bodyStart, *end = reply + len;
    while (p < end) {
        // Size line: its hexadecimal digits; an extension after ";" is not part of the size.
        long size = 0;
        int digits = 0, inExtension = 0;
        while (p < end && *p != '\n') {
            if (*p == ';') inExtension = 1;
            int v = inExtension ? -1 : hexValue(*p);
            // "1a" gives 1, then 1 * 16 + 10 = 26. The bound keeps size within 0x7FFFFFFF; digits
            // past it are ignored.
            if (v >= 0 && size <= 0x7FFFFFF) {
                size = size * 16 + v;
                digits++;
            }
            p++;
        }
        if (p < end) p++; // the line feed
        // A zero chunk ends the body, and trailer lines after it are dropped; a size line without
        // digits ends it too, keeping what was decoded.
        if (digits == 0 || size == 0) break;
        long available = end - p;
        if (size > available) size = available; // cut short: keep what came
        memcpy(out + n, p, (size_t)size);
        n += (int)size;
        p += size;
        if (p < end && *p == '\r') p++;
        if (p < end && *p == '\n') p++;
    }
    *decoded = out;
    return n;
}
