// Hub URLs may carry a password; every log line and message that names a hub goes through
// this so that the password never shows.
#include "transport/tarntcp.h"

#include <string.h>

void tarnMaskUrlPassword(const char *url, char *out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!url) return;
    const char *start = strstr(url, "://");
    start = start ? start + 3 : url;
    const char *slash = strchr(start, '/');
    const char *at = nullptr;
    // The credentials end at the last "@" before the path, so that a password holding an
    // "@" is masked whole.
    for (const char *p = start; *p && (!slash || p < slash); p++)
        if (*p == '@') at = p;
    const char *colon = at ? (const char *)memchr(start, ':', (size_t)(at - start)) : nullptr;

    int n = 0;
    auto put = [&](const char *from, size_t len) {
        for (size_t i = 0; i < len && n < size - 1; i++) out[n++] = from[i];
    };
    if (!colon) {
        put(url, strlen(url));
    } else {
        put(url, (size_t)(colon + 1 - url));
        put("***", 3);
        put(at, strlen(at));
    }
    out[n] = 0;
}
