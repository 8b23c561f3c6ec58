/*
 * Keeps URL records in the string dictionary and compares them. The whole record is the key, byte
 * for byte, so unused fields must hold their cleared values for equal URLs to meet. Functions
 * given a reference work on a copy of the record, and a changed copy has to be interned again to
 * get its own reference.
 */
#include "core/tarnurl.h"

#include "core/tarnhash.h"

#include <string.h>

static_assert(sizeof(tarnUrlRecord) == TARN_DICT_KEY_SIZE, "a URL record is one dictionary key");

void tarnUrlClear(tarnUrlRecord *rec) {
    // All-ones bytes mark every reference as absent and leave the port at 0xFFFF; protocol needs
    // its own value.
    memset(rec, 0xFF, sizeof *rec);
    rec->protocol = TARN_URL_PROTO_NONE;
}

void tarnUrlMakeUsb(tarnUrlRecord *rec, tarnStrRef serial) {
    tarnUrlClear(rec);
    rec->port = serial;
}

int tarnUrlGet(tarnUrlRef ref, tarnUrlRecord *rec) {
    const uint8_t *key = tarnDictRaw(ref);
    if (!key) return -1;
    memcpy(rec, key, sizeof *rec);
    return 0;
}

tarnUrlRef tarnUrlIntern(const tarnUrlRecord *rec, int testOnly) {
    return tarnDictPut((const char *)rec, (int)sizeof *rec, testOnly);
}

int tarnUrlKind(const tarnUrlRecord *rec) {
    // A name without a dot, such as "localhost", is held in domain with host absent, so USB
    // requires both to be absent.
    if (rec->host == TARN_INVALID_REF && rec->domain == TARN_INVALID_REF) return TARN_URL_USB;
    if (rec->domain == TARN_INVALID_REF) return TARN_URL_IP;
    return TARN_URL_HOSTNAME;
}

int tarnUrlPathCount(const tarnUrlRecord *rec) {
    int n = 0;
    while (n < TARN_URL_PATH_PARTS && rec->path[n] != TARN_INVALID_REF) n++;
    return n;
}

int tarnUrlRecordsSameHub(const tarnUrlRecord *a, const tarnUrlRecord *b) {
    return a->host == b->host && a->domain == b->domain && a->port == b->port;
}

int tarnUrlSameHub(tarnUrlRef a, tarnUrlRef b) {
    tarnUrlRecord ra, rb;
    // A reference that cannot be read matches nothing, not even itself.
    if (tarnUrlGet(a, &ra) < 0 || tarnUrlGet(b, &rb) < 0) return 0;
    return tarnUrlRecordsSameHub(&ra, &rb);
}

tarnUrlRef tarnUrlWithoutPath(tarnUrlRef url, int testOnly) {
    tarnUrlRecord rec;
    if (tarnUrlGet(url, &rec) < 0) return TARN_INVALID_REF;
    for (int i = 0; i < TARN_URL_PATH_PARTS; i++) rec.path[i] = TARN_INVALID_REF;
    return tarnUrlIntern(&rec, testOnly);
}
