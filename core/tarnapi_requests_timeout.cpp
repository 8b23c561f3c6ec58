// How long a device request may take: the network time-out, or longer for the few paths
// that are known to be slow (file listings, flash operations, uploads).
#include "core/tarnapi_requests.h"

#include <string.h>

#define SEARCHED_LENGTH 52
#define SLOW_MS 60000u
#define VERY_SLOW_MS 600000u

// Whether name occurs within the given span of the request.
static int mentions(const char *span, int length, const char *name) {
    int n = (int)strlen(name);
    for (int i = 0; i + n <= length; i++)
        if (memcmp(span + i, name, (size_t)n) == 0) return 1;
    return 0;
}

uint64_t tarnRequestTimeoutMs(const char *request, int length, uint64_t networkTimeoutMs) {
    static const char *const slowGets[] = {"/testcb.txt", "/logger.json", "/rxmsg.json",
                                           "/rxdata.bin", "/at.txt",      "/files.json"};
    int method = 0;
    while (method < length && request[method] != ' ') method++;
    if (method >= length) return networkTimeoutMs;
    const char *span = request + method + 1;
    int spanLength = length - method - 1;
    if (spanLength > SEARCHED_LENGTH) spanLength = SEARCHED_LENGTH;

    if (method == 3 && memcmp(request, "GET", 3) == 0) {
        for (const char *name : slowGets)
            if (mentions(span, spanLength, name)) return SLOW_MS;
        if (mentions(span, spanLength, "/flash.json")) return VERY_SLOW_MS;
        return networkTimeoutMs;
    }
    return mentions(span, spanLength, "/upload.html") ? VERY_SLOW_MS : networkTimeoutMs;
}
