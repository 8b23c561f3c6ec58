// The Digest challenge parser on whole or partial 401 replies, and the Authorization header
// built from what it accepts.
#include "transport/tarndigest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

// Aborting makes the fuzzer record the input as a crash, with the broken rule on stderr.
static void require(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "invariant broken: %s\n", what);
        abort();
    }
}

// A parsed text must lie inside the reply and end with a zero there.
static size_t checkText(const char *text, const char *buf, size_t size, const char *what) {
    // Checked first, because the memchr length below is only meaningful for a pointer inside the
    // reply.
    require(text >= buf && text < buf + size, what);
    const char *zero = (const char *)memchr(text, 0, (size_t)(buf + size - text));
    require(zero != nullptr, what);
    return (size_t)(zero - text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // The first byte sizes the header buffer; the rest is the reply.
    int headerSize = data[0] * 3;
    data++;
    size--;
    char *reply = (char *)malloc(size ? size : 1);
    char *original = (char *)malloc(size ? size : 1);
    memcpy(reply, data, size);
    // The parser may write into reply when it accepts a challenge, so a second copy is needed to
    // show that a refusal changed nothing.
    memcpy(original, data, size);

    const char *scheme = nullptr, *realm = nullptr, *qop = nullptr, *nonce = nullptr,
               *opaque = nullptr;
    int r = tarnDigestParseChallenge(reply, (int)size, &scheme, &realm, &qop, &nonce, &opaque);
    require(r == 0 || r == -1, "result");
    if (r != 0) {
        require(memcmp(reply, original, size) == 0, "a refused challenge changed the reply");
    } else {
        checkText(scheme, reply, size, "scheme");
        size_t realmLen = checkText(realm, reply, size, "realm");
        require(realmLen > 0 && realmLen <= TARN_DIGEST_MAX_FIELD, "realm length");
        require(checkText(nonce, reply, size, "nonce") <= TARN_DIGEST_MAX_FIELD, "nonce length");
        // qop may be empty but not null after acceptance, and is then not required to lie in the
        // reply; opaque may be null.
        if (qop[0]) require(checkText(qop, reply, size, "qop") <= TARN_DIGEST_MAX_FIELD, "qop");
        if (opaque)
            require(checkText(opaque, reply, size, "opaque") <= TARN_DIGEST_MAX_FIELD, "op");
        // strpbrk needs terminated strings, which the checkText calls above have established for
        // these three.
        for (const char *t : {realm, nonce, opaque}) {
            if (t) require(!strpbrk(t, "\"\r\n"), "quote or line end inside a value");
        }

        uint8_t ha1[TARN_MD5_SIZE];
        tarnDigestHA1("user", "password", realm, ha1);
        char *header = (char *)malloc(headerSize ? headerSize : 1);
        // Starts at zero so that both outcomes can be told apart: exactly 1 after a header was
        // built, still 0 after a failure.
        int32_t count = 0;
        int len = tarnDigestAuthorization(header, headerSize, "user", realm, ha1, nonce, opaque,
                                          &count, "GET", "/api.json");
        if (len >= 0) {
            require(count == 1, "nonce count not raised");
            // The length excludes the closing zero, so a 30-byte buffer holds a header of at most
            // 29 characters.
            require((size_t)len == strlen(header) && len < headerSize, "header length");
            require(len >= 2 && header[len - 2] == '\r' && header[len - 1] == '\n', "line end");
            // strpbrk finds the first CR or LF, which must be the final pair; an earlier one would
            // split the header into two lines.
            require(!strpbrk(header, "\r\n") || strpbrk(header, "\r\n") == header + len - 2,
                    "line end inside the header");
        } else {
            require(count == 0, "failed header raised the count");
            // With a size of 0 the buffer has no byte the function may write, so its content is
            // not examined.
            require(headerSize == 0 || header[0] == 0, "partial header left behind");
        }
        free(header);
    }
    // Freed only now because realm, nonce and opaque point into it while the header is built.
    free(reply);
    free(original);
    return 0;
}
