// The pure pieces of the HTTP exchange: recognising a reply's first bytes and rewriting the
// request header that goes out.
#include "transport/tarntcp_internal.h"

#include <stdlib.h>
#include <string.h>

// Works on bytes in memory only; no socket is touched here. The tracker is reset for a new reply,
// fed its pieces in order and asked after the close whether the reply is whole. It holds the first
// 512 bytes, in which it looks for the header's end and the Content-Length, and only counts the
// rest. The search for the header's end also serves the chunked decoding of downloads.
int tarnHttpClassifyReply(const uint8_t *reply, int len) {
    // Exactly 8 bytes, beginning with the digit zero and not the letter O.
    if (len == 8 && memcmp(reply, "0K\r\n\r\n\r\n", 8) == 0) return TARN_REPLY_KEEPALIVE_END;
    if (len >= 4 && memcmp(reply, "OK\r\n", 4) == 0) return TARN_REPLY_READABLE;
    if (len >= 12 && memcmp(reply, "HTTP/1.1", 8) == 0 && memcmp(reply + 8, " 401", 4) == 0)
        return TARN_REPLY_UNAUTHORIZED;
    // "HTTP/1.1 401" is 12 bytes long, so fewer cannot rule out a challenge.
    if (len >= 12) return TARN_REPLY_READABLE;
    return TARN_REPLY_WAIT;
}

int tarnHttpHeaderEnd(const uint8_t *data, int len) {
    for (int i = 0; i + 3 < len; i++)
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n')
            return i;
    return -1;
}

// Builds the result in a second buffer, as the kept lines are still being read from header, and
// copies it back only when all of it fits; after -1 the stored header is unchanged. Rewriting
// again adds no duplicates, since old authentication, Host and Connection lines are dropped.
int tarnHttpRewriteHeader(char *header, int cap, const char *auth, const char *host,
                          int keepAlive) {
    int len = (int)strnlen(header, (size_t)cap);
    char *tmp = (char *)malloc((size_t)cap);
    if (!tmp) return -1;
    const char *lineEnd = (const char *)memchr(header, '\r', (size_t)len);
    int out = 0;
    auto put = [&](const char *text, int n) {
        // One byte stays free for the terminator: with cap 10 and 4 bytes out, 5 more fit and 6 do
        // not.
        if (out + n + 1 > cap) return false;
        memcpy(tmp + out, text, (size_t)n);
        out += n;
        return true;
    };
    bool fits = put(header, lineEnd ? (int)(lineEnd - header) : len) && put("\r\n", 2);
    // Of the caller's header lines only the content type travels.
    const char *p = lineEnd ? lineEnd : header + len;
    const char *end = header + len;
    while (fits && p < end) {
        while (p < end && (*p == '\r' || *p == '\n')) p++;
        const char *line = p;
        while (p < end && *p != '\r' && *p != '\n') p++;
        int n = (int)(p - line);
        if (n >= 12 && memcmp(line, "Content-Type", 12) == 0) fits = put(line, n) && put("\r\n", 2);
    }
    if (fits && auth) fits = put(auth, (int)strlen(auth));
    fits = fits && put("Host: ", 6) && put(host, (int)strlen(host)) && put("\r\n", 2);
    fits = fits && (keepAlive ? put("\r\n", 2) : put("Connection: close\r\n\r\n", 21));
    if (fits) {
        memcpy(header, tmp, (size_t)out);
        header[out] = 0;
    }
    free(tmp);
    return fits ? out : -1;
}

static int lowerChar(int c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// The value of the Content-Length header, or -1 when the header has none.
static long contentLength(const uint8_t *data, int headerEnd) {
    static const char name[] = "content-length:";
    const int nameLen = (int)sizeof name - 1;
    for (int i = 0; i + nameLen <= headerEnd; i++) {
        // A match has to begin a line, so "X-Content-Length:" does not count.
        if (i > 0 && data[i - 1] != '\n') continue;
        int k = 0;
        while (k < nameLen && lowerChar(data[i + k]) == name[k]) k++;
        if (k < nameLen) continue;
        int p = i + nameLen;
        while (p < headerEnd && (data[p] == ' ' || data[p] == '\t')) p++;
        long value = 0;
        int digits = 0;
        while (p < headerEnd && data[p] >= '0' && data[p] <= '9' && value < 0x7FFFFFFF) {
            value = value * 10 + (data[p++] - '0');
            digits++;
        }
        return digits ? value : -1;
    }
    return -1;
}

void tarnReplyTrackReset(tarnReplyTracker *t) {
    t->headLen = 0;
    t->headerEnd = -1;
    t->expected = -1;
    t->received = 0;
    t->gaveUp = 0;
}

void tarnReplyTrackFeed(tarnReplyTracker *t, const uint8_t *data, int n) {
    // Counted before any return, because the body is measured long after the header is settled.
    t->received += n;
    if (t->headerEnd >= 0 || t->gaveUp) return;
    int take = n;
    if (take > (int)sizeof t->head - t->headLen) take = (int)sizeof t->head - t->headLen;
    memcpy(t->head + t->headLen, data, (size_t)take);
    t->headLen += take;
    if (t->headLen >= 5 && memcmp(t->head, "HTTP/", 5) != 0) {
        t->gaveUp = 1; // the hubs' own "OK" form ends only with the close
        return;
    }
    // Searches the whole head each time, since the end mark may be split between two pieces.
    int end = tarnHttpHeaderEnd(t->head, t->headLen);
    if (end >= 0) {
        t->headerEnd = end;
        t->expected = contentLength(t->head, end);
    } else if (t->headLen == (int)sizeof t->head) {
        t->gaveUp = 1; // a header this long is not checked
    }
}

int tarnReplyTrackComplete(const tarnReplyTracker *t) {
    if (t->gaveUp) return 1;
    if (t->headerEnd < 0) {
        // Fewer than five bytes are cut only when they may begin "HTTP/".
        if (t->headLen >= 5) return 0;
        // "OK" is whole, "HTT" is cut, and no bytes at all count as whole.
        return t->headLen == 0 || memcmp(t->head, "HTTP/", (size_t)t->headLen) != 0;
    }
    // With headerEnd 40 and 100 expected, at least 144 bytes must have come in; without a length
    // the close alone decides.
    return t->expected < 0 || t->received - (t->headerEnd + 4) >= t->expected;
}
