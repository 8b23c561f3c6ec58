// URL records to and from the texts that name devices.
#include "core/tarnurl.h"

#include "core/tarnhash.h"

#include <string.h>

tarnUrlRef tarnUrlChild(tarnUrlRef hubUrl, const char *networkUrl) {
    tarnUrlRecord rec;
    if (tarnUrlGet(hubUrl, &rec) < 0) return TARN_INVALID_REF;
    // Starts from an empty path, so that no part of the hub record's own path remains behind a
    // shorter new one.
    for (int i = 0; i < TARN_URL_PATH_PARTS; i++) rec.path[i] = TARN_INVALID_REF;
    int count = 0;
    const char *p = networkUrl ? networkUrl : "";
    // "/bySerial/AB12/api" splits into an empty part, "bySerial", "AB12" and "api"; only "AB12" is
    // kept, as path[0].
    while (*p && count < TARN_URL_PATH_PARTS) {
        const char *end = strchr(p, '/');
        if (!end) end = p + strlen(p);
        int len = (int)(end - p);
        bool skipped = len == 0 || (len == 8 && strncmp(p, "bySerial", 8) == 0) ||
                       (len == 3 && strncmp(p, "api", 3) == 0);
        if (!skipped) {
            tarnStrRef ref = tarnDictPut(p, len > TARN_URL_PART_MAX ? TARN_URL_PART_MAX : len, 0);
            // Going on without this part would build a path that names something else.
            if (ref == TARN_INVALID_REF) return TARN_INVALID_REF;
            rec.path[count++] = ref;
        }
        // Steps over a slash but not over the terminator, which ends the loop.
        p = *end ? end + 1 : end;
    }
    return tarnUrlIntern(&rec, 0);
}

static void refText(tarnStrRef ref, char *out) {
    if (!out) return;
    // A failed lookup gives the same empty text as an absent reference.
    if (ref == TARN_INVALID_REF || tarnDictText(ref, out, TARN_URL_PART_MAX + 1) < 0) out[0] = 0;
}

int tarnUrlDecode(tarnUrlRef url, char *host, uint16_t *port, int *protocol, char *user,
                  char *password, char *subdomain) {
    tarnUrlRecord rec;
    if (tarnUrlGet(url, &rec) < 0) return -1;
    int kind = tarnUrlKind(&rec);
    if (host) {
        host[0] = 0;
        char label[TARN_URL_PART_MAX + 1] = "";
        char domain[TARN_URL_PART_MAX + 1] = "";
        refText(rec.host, label);
        refText(rec.domain, domain);
        if (kind == TARN_URL_IP) {
            // A dotted IPv4 address has at most 15 characters, so 16 bytes hold it with its
            // terminator.
            memcpy(host, label, 16);
            host[15] = 0;
        } else if (kind == TARN_URL_HOSTNAME) {
            size_t n = 0;
            // A single-label name has no host part and must not get a leading dot. With both parts
            // at 28 characters the result takes 28 + 1 + 28 + 1 = 58 bytes, exactly
            // TARN_URL_HOST_SIZE.
            if (rec.host != TARN_INVALID_REF) {
                n = strlen(label);
                memcpy(host, label, n);
                host[n++] = '.';
            }
            size_t d = strlen(domain);
            memcpy(host + n, domain, d);
            host[n + d] = 0;
        }
    }
    if (port) *port = rec.port;
    if (protocol) *protocol = rec.protocol;
    refText(rec.user, user);
    refText(rec.password, password);
    refText(rec.subdomain, subdomain);
    return kind;
}
