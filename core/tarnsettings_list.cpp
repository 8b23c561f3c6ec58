// tarnapiFlattenSettings: a module's api.json as a flat list of "function/attribute=value"
// settings, the form in which settings are saved and compared.
#include "core/tarnapi.h"

#include "core/tarnjson.h"
#include "core/tarnmemory.h"

#include <stdlib.h>
#include <string.h>

static const char *const TAG = "tarnapi";

#define NAME_SIZE 32
#define VALUE_SIZE 256
#define FIRST_CAPACITY 64
#define MIN_OUT_SIZE 16
#define ELEMENT_MAX 1020

typedef struct SettingsEntry {
    char function[NAME_SIZE];
    char attribute[NAME_SIZE];
    char value[VALUE_SIZE];
} SettingsEntry;

typedef struct SettingsList {
    SettingsEntry *entries;
    int count, capacity;
} SettingsList;

static SettingsEntry *addEntry(SettingsList *list) {
    if (list->count == list->capacity) {
        int capacity = list->capacity ? list->capacity * 2 : FIRST_CAPACITY;
        SettingsEntry *grown =
            (SettingsEntry *)realloc(list->entries, (size_t)capacity * sizeof *grown);
        if (!grown) return nullptr;
        list->entries = grown;
        list->capacity = capacity;
    }
    SettingsEntry *e = &list->entries[list->count++];
    memset(e, 0, sizeof *e);
    return e;
}

static void append(char *dst, int size, const char *src, int n) {
    int used = (int)strlen(dst);
    if (n > size - 1 - used) n = size - 1 - used;
    if (n <= 0) return;
    memcpy(dst + used, src, (size_t)n);
    dst[used + n] = 0;
}

static int isOpening(const tarnJsonParser *p, char bracket) {
    return (p->state == TARN_JSON_STRUCT || p->state == TARN_JSON_ARRAY) && p->token[0] == bracket;
}

static int isClosing(const tarnJsonParser *p) {
    return (p->state == TARN_JSON_STRUCT || p->state == TARN_JSON_ARRAY) &&
           (p->token[0] == '}' || p->token[0] == ']');
}

// After an opening bracket: reads up to and including its closing bracket.
static int skipContainer(tarnJsonParser *p) {
    int depth = p->depth;
    for (;;) {
        if (tarnJsonNext(p) != TARN_JSON_TOKEN) return 0;
        if (isClosing(p) && p->depth == depth - 1) return 1;
    }
}

// The value of an attribute, just read, as the text of its entry. 1 when it makes an entry,
// 0 when it is passed over, -1 on a broken text.
static int attributeValue(tarnJsonParser *p, char *value) {
    value[0] = 0;
    if (isOpening(p, '{')) return skipContainer(p) ? 0 : -1;
    if (isOpening(p, '[')) {
        const char *start = p->valueStart;
        if (!skipContainer(p)) return -1;
        append(value, VALUE_SIZE, start, (int)(p->valueEnd - start));
        return 1;
    }
    append(value, VALUE_SIZE, p->token, (int)strlen(p->token));
    while (p->state != TARN_JSON_SYMBOL && p->state != TARN_JSON_NUMBER &&
           p->nextState == TARN_JSON_STRING_MORE) {
        if (tarnJsonNext(p) != TARN_JSON_TOKEN) return -1;
        append(value, VALUE_SIZE, p->token, (int)strlen(p->token));
    }
    return 1;
}

// 0, or -1 when the text is not a structure of function structures.
static int collect(const char *text, SettingsList *list) {
    tarnJsonParser p;
    tarnJsonInit(&p, text, (int)strlen(text), TARN_JSON_START);
    if (tarnJsonNext(&p) != TARN_JSON_TOKEN || !isOpening(&p, '{')) return -1;
    for (;;) {
        if (tarnJsonNext(&p) != TARN_JSON_TOKEN) return -1;
        if (isClosing(&p)) break;
        if (p.state != TARN_JSON_MEMBER_NAME) return -1;
        char function[NAME_SIZE];
        tarnStrCopy(function, sizeof function, p.token, sizeof function - 1);
        if (tarnJsonNext(&p) != TARN_JSON_TOKEN || !isOpening(&p, '{')) return -1;
        if (strcmp(function, "services") == 0) {
            if (!skipContainer(&p)) return -1;
            continue;
        }
        for (;;) {
            if (tarnJsonNext(&p) != TARN_JSON_TOKEN) return -1;
            if (isClosing(&p)) break;
            if (p.state != TARN_JSON_MEMBER_NAME) return -1;
            char attribute[NAME_SIZE];
            tarnStrCopy(attribute, sizeof attribute, p.token, sizeof attribute - 1);
            if (tarnJsonNext(&p) != TARN_JSON_TOKEN) return -1;
            char value[VALUE_SIZE];
            int kept = attributeValue(&p, value);
            if (kept < 0) return -1;
            if (kept == 0) continue;
            SettingsEntry *e = addEntry(list);
            if (!e) return -1;
            strcpy(e->function, function);
            strcpy(e->attribute, attribute);
            strcpy(e->value, value);
        }
    }
    return tarnJsonNext(&p) == TARN_JSON_DONE ? 0 : -1;
}

// Appends text with a backslash before every quote and backslash, so that the element stays
// one JSON string whatever the device reported.
static int escaped(char *dst, int used, int size, const char *text) {
    for (; *text && used < size; text++) {
        if (*text == '"' || *text == '\\') {
            if (used + 2 > size) break;
            dst[used++] = '\\';
        }
        dst[used++] = *text;
    }
    return used;
}

// The element of an entry: the quoted "function/attribute=value".
static int element(const SettingsEntry *e, char *dst) {
    int n = 0;
    dst[n++] = '"';
    n = escaped(dst, n, ELEMENT_MAX - 1, e->function);
    if (n < ELEMENT_MAX - 1) dst[n++] = '/';
    n = escaped(dst, n, ELEMENT_MAX - 1, e->attribute);
    if (n < ELEMENT_MAX - 1) dst[n++] = '=';
    n = escaped(dst, n, ELEMENT_MAX - 1, e->value);
    dst[n++] = '"';
    return n;
}

tarnErrorCode tarnapiFlattenSettings(const char *apiJsonText, char *out, int outSize,
                                     int *neededOut, char *errmsg) {
    if (neededOut) *neededOut = 0;
    if (!apiJsonText) return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, nullptr, TAG, __LINE__);
    SettingsList list = {nullptr, 0, 0};
    if (collect(apiJsonText, &list) < 0) {
        free(list.entries);
        return tarnFormatError(TARN_IO_ERROR, errmsg, nullptr, TAG, __LINE__);
    }
    if (!out || outSize < MIN_OUT_SIZE) {
        free(list.entries);
        return tarnFormatError(TARN_INVALID_ARGUMENT, errmsg, "buffer too small", TAG, __LINE__);
    }

    // Elements are written whole and in order, each only with room left for the closing
    // bracket, so that what is written is always a valid list; the rest is only counted.
    int used = 0, needed = 1, full = 0;
    out[used++] = '[';
    char text[ELEMENT_MAX + 1];
    for (int i = 0; i < list.count; i++) {
        int n = 0;
        if (i > 0) text[n++] = ',';
        n += element(&list.entries[i], text + n);
        needed += n;
        if (!full && used + n + 1 <= outSize) {
            memcpy(out + used, text, (size_t)n);
            used += n;
        } else {
            full = 1;
        }
    }
    needed += 1;
    if (used + 1 <= outSize) out[used++] = ']';
    free(list.entries);
    if (neededOut) *neededOut = needed;
    return TARN_SUCCESS;
}
