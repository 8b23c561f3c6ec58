/*
 * Wraps the JSON tokenizer in a reader with one replayable token. Every read goes through advance,
 * which either hands out the last result again or asks the parser for a new one. The query
 * functions look at the parser's current token, so they describe the latest read and need one to
 * have happened.
 */
#include "core/tarnapi_enum_tokens.h"

#include <string.h>

void tarnTokenReaderInit(tarnTokenReader *reader, const char *data, int length, int startState) {
    memset(reader, 0, sizeof *reader);
    tarnJsonInit(&reader->parser, data, length, startState);
}

static int advance(tarnTokenReader *reader) {
    if (reader->replayed) {
        reader->replayed = 0;
        return reader->result;
    }
    reader->result = tarnJsonNext(&reader->parser);
    return reader->result;
}

int tarnTokenNext(tarnTokenReader *reader) {
    int r;
    while ((r = advance(reader)) == TARN_JSON_TOKEN &&
           reader->parser.state == TARN_JSON_STRING_MORE)
        ;
    return r;
}

void tarnTokenUnread(tarnTokenReader *reader) {
    // Only a flag is set: the parser keeps its token, so the query functions already describe the
    // token that will be replayed.
    reader->replayed = 1;
}

int tarnTokenKind(const tarnTokenReader *reader) {
    return reader->result == TARN_JSON_TOKEN ? reader->parser.state : -1;
}

const char *tarnTokenText(const tarnTokenReader *reader) {
    return reader->parser.token;
}

int tarnTokenIsOpening(const tarnTokenReader *reader) {
    int kind = tarnTokenKind(reader);
    return (kind == TARN_JSON_ARRAY || kind == TARN_JSON_STRUCT) &&
           (reader->parser.token[0] == '[' || reader->parser.token[0] == '{');
}

int tarnTokenIsClosing(const tarnTokenReader *reader) {
    int kind = tarnTokenKind(reader);
    return (kind == TARN_JSON_ARRAY || kind == TARN_JSON_STRUCT) &&
           (reader->parser.token[0] == ']' || reader->parser.token[0] == '}');
}

int tarnTokenIsScalar(const tarnTokenReader *reader) {
    int kind = tarnTokenKind(reader);
    return kind == TARN_JSON_SYMBOL || kind == TARN_JSON_NUMBER || kind == TARN_JSON_STRING;
}

int tarnTokenStringRest(tarnTokenReader *reader, char *text, int size) {
    int used = 0;
    text[0] = 0;
    for (;;) {
        const char *piece = reader->parser.token;
        int n = (int)strlen(piece);
        // Once text is full n becomes 0, but the loop still runs through the remaining pieces so
        // that the reader ends up behind the string.
        if (n > size - 1 - used) n = size - 1 - used;
        memcpy(text + used, piece, (size_t)n);
        used += n;
        text[used] = 0;
        int r = advance(reader);
        if (r != TARN_JSON_TOKEN) return r;
        if (reader->parser.state != TARN_JSON_STRING_MORE) {
            tarnTokenUnread(reader);
            return TARN_JSON_TOKEN;
        }
    }
}

int tarnTokenSkipRest(tarnTokenReader *reader) {
    if (!tarnTokenIsOpening(reader)) return TARN_JSON_TOKEN;
    // An opening bracket is already counted in its own depth. One read at depth 2 is closed by the
    // bracket that reports depth 1; closings of inner containers report 2 or more.
    int depth = reader->parser.depth;
    for (;;) {
        int r = tarnTokenNext(reader);
        if (r != TARN_JSON_TOKEN) return r;
        if (tarnTokenIsClosing(reader) && reader->parser.depth == depth - 1) return r;
    }
}

int tarnTokenSkipValue(tarnTokenReader *reader) {
    int r = tarnTokenNext(reader);
    if (r != TARN_JSON_TOKEN) return r;
    return tarnTokenSkipRest(reader);
}
