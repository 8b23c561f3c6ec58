// What a hub (or anything that answers on its address) sends back: the first bytes that
// decide how a reply is read, the check that a closed reply is whole, chunked bodies; and the
// rewriting of the request header the core hands over.
#include "transport/tarntcp_internal.h"

#include <stdlib.h>
#include <string.h>

static void check(bool ok) {
    if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int len = (int)size;
    uint8_t *reply = (uint8_t *)malloc(size ? size : 1);
    memcpy(reply, data, size);

    int kind = tarnHttpClassifyReply(reply, len);
    check(kind >= TARN_REPLY_WAIT && kind <= TARN_REPLY_UNAUTHORIZED);

    // The same reply whole and in pieces cut where its own bytes say: the verdict is one.
    tarnReplyTracker whole, pieces;
    tarnReplyTrackReset(&whole);
    tarnReplyTrackReset(&pieces);
    tarnReplyTrackFeed(&whole, reply, len);
    for (int at = 0; at < len;) {
        int n = 1 + reply[at] % 37;
        if (n > len - at) n = len - at;
        tarnReplyTrackFeed(&pieces, reply + at, n);
        at += n;
    }
    check(tarnReplyTrackComplete(&whole) == tarnReplyTrackComplete(&pieces));

    uint8_t *decoded = nullptr;
    int n = tarnHttpDecodeReply(reply, len, &decoded);
    if (decoded) {
        int headerEnd = tarnHttpHeaderEnd(reply, len);
        check(headerEnd >= 0 && n >= headerEnd + 4 && n <= len);
        check(memcmp(decoded, reply, (size_t)headerEnd + 4) == 0);
        free(decoded);
    } else {
        check(n == len);
    }

    // As a stored request header: the rewrite stays within its buffer and ends the header.
    int cap = len + 64;
    char *header = (char *)malloc((size_t)cap);
    memcpy(header, data, size);
    header[len] = 0;
    int out = tarnHttpRewriteHeader(header, cap, nullptr, "10.0.0.1", size ? data[0] & 1 : 0);
    if (out >= 0) {
        check(out < cap && (int)strlen(header) == out);
        check(out >= 4 && memcmp(header + out - 4, "\r\n\r\n", 4) == 0);
    }
    free(header);
    free(reply);
    return 0;
}
