// tarnapiExtractJsonPath: the raw text of one value of a JSON reply, named by a path of member
// names and array indexes separated by "|".
#include "core/tarnapi.h"

#include "core/tarnjson.h"

#include <stdlib.h>
#include <string.h>

static const char *const TAG = "tarnapi";

#define PATH_NAME_MAX 63
#define PATH_INDEX_MAX 15

static const char EMPTY[] = "";

// The state is tested along with the character, because a string token may begin with a bracket
// too.
static int isOpening(const tarnJsonParser *p) {
    return (p->state == TARN_JSON_STRUCT || p->state == TARN_JSON_ARRAY) &&
           (p->token[0] == '{' || p->token[0] == '[');
}

static int isClosing(const tarnJsonParser *p) {
    return (p->state == TARN_JSON_STRUCT || p->state == TARN_JSON_ARRAY) &&
           (p->token[0] == '}' || p->token[0] == ']');
}

// After an opening bracket: reads up to and including its closing bracket.
static int skipContainer(tarnJsonParser *p) {
    // The depth here already counts the opening bracket, and a closing token already has its own
    // taken off, so the match appears at depth - 1. Started after a "[" at depth 2, the loop
    // passes a nested "{" (3) and its "}" (2) and stops at "]" with depth 1.
    int depth = p->depth;
    for (;;) {
        int r = tarnJsonNext(p);
        if (r != TARN_JSON_TOKEN) return r;
        if (isClosing(p) && p->depth == depth - 1) return r;
    }
}

// After the first piece of a string: reads its continuation pieces.
static int finishString(tarnJsonParser *p) {
    // A string can arrive as several tokens. Stopping before the last one would leave a leftover
    // piece where findMember expects a member name.
    while (p->nextState == TARN_JSON_STRING_MORE) {
        int r = tarnJsonNext(p);
        if (r != TARN_JSON_TOKEN) return r;
    }
    return TARN_JSON_TOKEN;
}

// Reads a whole value; the parser then stands at its last token.
static int readValue(tarnJsonParser *p) {
    int r = tarnJsonNext(p);
    if (r != TARN_JSON_TOKEN) return r;
    if (isOpening(p)) return skipContainer(p);
    if (p->state == TARN_JSON_STRING) return finishString(p);
    return r;
}

// Inside a structure ("{" read): advances to the value of member name. 1 when found, 0 when
// the structure or the data ended first.
static int findMember(tarnJsonParser *p, const char *name) {
    int depth = p->depth;
    for (;;) {
        if (tarnJsonNext(p) != TARN_JSON_TOKEN) return 0;
        if (isClosing(p) && p->depth == depth - 1) return 0;
        if (p->state != TARN_JSON_MEMBER_NAME) return 0;
        // The match is exact, case included; among duplicate names the first one wins.
        if (strcmp(p->token, name) == 0) return 1;
        // Passing over the whole value keeps nested members from matching: looking for "b" in
        // {"a":{"b":1},"b":2} finds 2, not 1.
        if (readValue(p) != TARN_JSON_TOKEN) return 0;
    }
}

// Points *valueOut at the empty text, so the caller finds a valid string there after a failure.
// valueOut must not be null by then.
static int pathError(tarnErrorCode code, const char **valueOut, char *errmsg, const char *text,
                     int line) {
    *valueOut = EMPTY;
    return tarnFormatError(code, errmsg, text, TAG, line);
}

// The next "|"-separated part of the path into part (cut to max characters); returns the
// position after it, or null when the path has no more parts.
static const char *nextPart(const char *path, char *part, int max) {
    if (!path) return nullptr;
    // For "a|12" the first call yields "a" and returns the position of "12"; the next yields "12"
    // and returns null. After a trailing bar, as in "a|", the position returned is an empty text
    // rather than null, so one more, empty part follows.
    const char *bar = strchr(path, '|');
    int n = bar ? (int)(bar - path) : (int)strlen(path);
    int kept = n < max ? n : max;
    memcpy(part, path, (size_t)kept);
    part[kept] = 0;
    return bar ? bar + 1 : nullptr;
}

int tarnapiExtractJsonPath(const char *path, const char *data, int dataLength, int withHeader,
                           const char **valueOut, char *errmsg) {
    static const char *dummy;
    // A caller may pass null when it wants only the return value; the dummy lets the code below
    // write through valueOut without testing it again.
    if (!valueOut) valueOut = &dummy;
    *valueOut = EMPTY;
    if (!path || !data || dataLength < 0)
        return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg, nullptr, __LINE__);

    tarnJsonParser p;
    tarnJsonInit(&p, data, dataLength, withHeader ? TARN_JSON_HTTP_START : TARN_JSON_START);
    if (withHeader) {
        // The status code and the message are two tokens ahead of the body, and both must be read
        // before its opening brace.
        if (tarnJsonNext(&p) != TARN_JSON_TOKEN || p.state != TARN_JSON_HTTP_CODE)
            return pathError(TARN_IO_ERROR, valueOut, errmsg, "Failed to parse HTTP header",
                             __LINE__);
        if (strcmp(p.token, "200") != 0)
            return pathError(TARN_IO_ERROR, valueOut, errmsg, "Unexpected HTTP return code",
                             __LINE__);
        if (tarnJsonNext(&p) != TARN_JSON_TOKEN || p.state != TARN_JSON_HTTP_MESSAGE)
            return pathError(TARN_IO_ERROR, valueOut, errmsg, "Unexpected JSON reply format",
                             __LINE__);
    }
    if (tarnJsonNext(&p) != TARN_JSON_TOKEN || p.state != TARN_JSON_STRUCT || p.token[0] != '{')
        return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg, "Not a JSON struct", __LINE__);

    char name[PATH_NAME_MAX + 1];
    const char *rest = nextPart(path, name, PATH_NAME_MAX);
    // Each round starts just inside a structure, with the wanted member in name and the unread
    // path in rest. For "a|1|b" on {"a":[{},{"b":5}]}, round one finds "a", steps to the second
    // element and loads "b"; round two finds 5 and leaves with rest null.
    for (;;) {
        if (!findMember(&p, name))
            return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg, "Path not found", __LINE__);
        if (tarnJsonNext(&p) != TARN_JSON_TOKEN)
            return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg, "Path not found", __LINE__);
        if (!rest) break;

        if (p.state == TARN_JSON_STRUCT && p.token[0] == '{') {
            rest = nextPart(rest, name, PATH_NAME_MAX);
            continue;
        }
        if (p.state != TARN_JSON_ARRAY || p.token[0] != '[')
            return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg, "Invalid JSON struct",
                             __LINE__);
        char indexText[PATH_INDEX_MAX + 1];
        rest = nextPart(rest, indexText, PATH_INDEX_MAX);
        char *end;
        long index = strtol(indexText, &end, 10);
        // strtol turns an empty text into 0 without complaint, so emptiness is tested apart; *end
        // catches trailing characters, as in "1x".
        if (!indexText[0] || *end || index < 0)
            return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg, "Path not found", __LINE__);
        // Elements before the wanted one are skipped whole, and each must be a structure. An index
        // past the last element meets the closing bracket and fails.
        for (long i = 0;; i++) {
            if (tarnJsonNext(&p) != TARN_JSON_TOKEN || isClosing(&p))
                return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg, "Invalid JSON array",
                                 __LINE__);
            if (p.state != TARN_JSON_STRUCT || p.token[0] != '{')
                return pathError(TARN_NOT_SUPPORTED, valueOut, errmsg, "Unsupported JSON array",
                                 __LINE__);
            if (i == index) break;
            if (skipContainer(&p) != TARN_JSON_TOKEN)
                return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg, "Invalid JSON array",
                                 __LINE__);
        }
        if (!rest) {
            // The path ends at the element: it is the value.
            const char *start = p.valueStart;
            if (skipContainer(&p) != TARN_JSON_TOKEN)
                return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg, "Path not found",
                                 __LINE__);
            *valueOut = start;
            return (int)(p.valueEnd - start);
        }
        rest = nextPart(rest, name, PATH_NAME_MAX);
    }

    // Saved before reading on: start belongs to the first token of the value, while valueEnd is
    // taken once the parser stands at its last.
    const char *start = p.valueStart;
    int r = TARN_JSON_TOKEN;
    switch (p.state) {
    case TARN_JSON_NUMBER:
        break;
    case TARN_JSON_STRING:
        r = finishString(&p);
        break;
    case TARN_JSON_STRUCT:
    case TARN_JSON_ARRAY:
        r = skipContainer(&p);
        break;
    default:
        return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg,
                         "Only String and numerical target are supported", __LINE__);
    }
    if (r != TARN_JSON_TOKEN)
        return pathError(TARN_INVALID_ARGUMENT, valueOut, errmsg, "Path not found", __LINE__);
    *valueOut = start;
    // The length is what marks the end of the value, as no terminator is written after it.
    return (int)(p.valueEnd - start);
}
