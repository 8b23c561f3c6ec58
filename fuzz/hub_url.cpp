// Hub URLs as users, settings and network discovery hand them over: the parser, the text
// forms decoded back, the device URLs built from them and the password mask of log lines.
#include "core/tarnapi.h"
#include "core/tarnhash.h"
#include "core/tarnurl.h"
#include "transport/tarntcp.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return tarnapiStartAPI(nullptr) == TARN_SUCCESS ? 0 : 1;
}

static void check(bool ok) {
    if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks interning or a look-up; the dictionary filling up is part of it.
    int testOnly = data[0] & 1;
    std::string text((const char *)data + 1, size - 1);
    text = text.c_str(); // a C text ends at its first zero

    char errmsg[TARN_ERRMSG_SIZE];
    tarnUrlRecord rec;
    int rc = tarnUrlParseRecord(text.c_str(), testOnly, &rec, errmsg);
    check(rc >= -1 && rc <= 1);
    if (rc == -1) check(strlen(errmsg) < TARN_ERRMSG_SIZE);
    tarnUrlRef ref = tarnUrlParse(text.c_str(), testOnly, errmsg);
    if (ref != TARN_INVALID_REF) {
        char host[TARN_URL_HOST_SIZE], user[TARN_URL_PART_MAX + 1], password[TARN_URL_PART_MAX + 1],
            subdomain[TARN_URL_PART_MAX + 1];
        uint16_t port;
        int protocol;
        int kind = tarnUrlDecode(ref, host, &port, &protocol, user, password, subdomain);
        check(kind >= TARN_URL_USB && kind <= TARN_URL_HOSTNAME);
        check(strlen(host) < sizeof host && protocol >= 0 && protocol <= 3);
        if (!testOnly) {
            tarnUrlRef child = tarnUrlChild(ref, text.c_str());
            if (child != TARN_INVALID_REF) check(tarnUrlSameHub(child, ref));
        }
    }

    char masked[96];
    tarnMaskUrlPassword(text.c_str(), masked, sizeof masked);
    check(strlen(masked) < sizeof masked);
    return 0;
}
