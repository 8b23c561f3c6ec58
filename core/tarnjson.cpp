#include "core/tarnjson.h"

#include <string.h>

namespace {

// Pieces of strings are returned at this many characters; names, numbers and symbols must
// stay shorter.
const int kPiece = TARN_JSON_TOKEN_SIZE - 1;

inline bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r';
}
inline bool isDigit(char c) {
    return (unsigned char)(c - '0') < 10;
}
// Symbols are letters only: the codes between "Z" and "a" include "]", which must close an
// array after true or false rather than become part of the word.
inline bool isLetter(char c) {
    return (unsigned char)((c | 0x20) - 'a') < 26;
}

inline char unescape(char c) {
    switch (c) {
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return c;
    }
}

} // namespace

void tarnJsonInit(tarnJsonParser *p, const char *data, int len, int startState) {
    memset(p, 0, sizeof *p);
    p->src = data;
    p->end = data + (len > 0 ? len : 0);
    p->state = startState;
    p->nextState = -1;
    p->skipDepth = TARN_JSON_NO_SKIP;
}

// Runs the state machine to the next token, the end of the data or an error. Keeps the
// position and state in locals while scanning and stores them back on every exit.
static int tarnJsonScan(tarnJsonParser *p) {
    const char *s = p->src;
    const char *const e = p->end;
    int state = p->state;
    int pos = p->tokenPos;
    int kind = 0;
    int next = 0;
    char *const tok = p->token;

    for (;;) {
        switch (state) {
        case TARN_JSON_HTTP_START:
            for (;; s++) {
                if (s >= e) goto needData;
                if (*s == ' ') {
                    s++;
                    break;
                }
                if (*s == '\r' || *s == 'O') break;
            }
            pos = 0;
            state = TARN_JSON_HTTP_CODE;
            break;

        case TARN_JSON_HTTP_CODE:
            for (;;) {
                if (s >= e) goto needData;
                char c = *s;
                if (isDigit(c)) {
                    if (pos >= kPiece) goto error;
                    tok[pos++] = c;
                    s++;
                    continue;
                }
                if (c == 'O' && pos == 0) {
                    // Legacy replies start with "OK" and no status line.
                    memcpy(tok, "200", 3);
                    pos = 3;
                } else if (c == ' ') {
                    s++;
                } else if (c != '\r' && c != 'O') {
                    goto error;
                }
                kind = TARN_JSON_HTTP_CODE;
                next = TARN_JSON_HTTP_MESSAGE;
                goto token;
            }

        case TARN_JSON_HTTP_MESSAGE:
            for (;; s++) {
                if (s >= e) goto needData;
                char c = *s;
                if (c == '\r' || c == '\n') break;
                if (pos < kPiece) tok[pos++] = c;
            }
            p->headerLineFeeds = 0;
            kind = TARN_JSON_HTTP_MESSAGE;
            next = TARN_JSON_HTTP_HEADER;
            goto token;

        case TARN_JSON_HTTP_HEADER: {
            int lineFeeds = p->headerLineFeeds;
            for (;;) {
                if (s >= e) {
                    p->headerLineFeeds = lineFeeds;
                    goto needData;
                }
                char c = *s++;
                if (c == '\n') {
                    if (++lineFeeds == 2) break;
                } else if (c != '\r') {
                    lineFeeds = 0;
                }
            }
            p->headerLineFeeds = 0;
            state = TARN_JSON_START;
            break;
        }

        case TARN_JSON_START:
            p->depth = 0;
            p->skipCount = 0;
            p->skipDepth = TARN_JSON_NO_SKIP;
            state = TARN_JSON_VALUE;
            [[fallthrough]];
        case TARN_JSON_VALUE: {
            while (s < e && isSpace(*s)) s++;
            if (s >= e) goto needData;
            char c = *s;
            if (c == '"') {
                p->valueStart = s++;
                pos = 0;
                state = TARN_JSON_STRING;
            } else if (c == '{' || c == '[') {
                p->valueStart = s++;
                if (p->depth >= TARN_JSON_MAX_DEPTH) goto error;
                kind = c == '{' ? TARN_JSON_STRUCT : TARN_JSON_ARRAY;
                p->stack[p->depth++] = kind;
                tok[0] = c;
                pos = 1;
                if (kind == TARN_JSON_STRUCT) {
                    next = TARN_JSON_MEMBER;
                } else {
                    // An empty array goes straight to its closing bracket. When the data ends
                    // before we can tell, the value state takes the "]" as well.
                    const char *look = s;
                    while (look < e && isSpace(*look)) look++;
                    next = look < e && *look == ']' ? TARN_JSON_AFTER_VALUE : TARN_JSON_VALUE;
                }
                goto token;
            } else if (c == '-' || isDigit(c)) {
                p->valueStart = s;
                pos = 0;
                state = TARN_JSON_NUMBER;
            } else if (isLetter(c)) {
                p->valueStart = s;
                pos = 0;
                state = TARN_JSON_SYMBOL;
            } else if (c == ']' && p->depth >= 1) {
                // An array closed right after a ",": not a value, so valueStart stays put.
                state = TARN_JSON_AFTER_VALUE;
            } else {
                goto error;
            }
            break;
        }

        case TARN_JSON_SYMBOL:
            for (;;) {
                if (s >= e) goto needData;
                if (!isLetter(*s)) break;
                if (pos >= kPiece - 1) goto error;
                tok[pos++] = *s++;
            }
            p->valueEnd = s;
            kind = TARN_JSON_SYMBOL;
            next = TARN_JSON_AFTER_VALUE;
            goto token;

        case TARN_JSON_NUMBER:
            for (;;) {
                if (s >= e) goto needData;
                char c = *s;
                // A minus sign only leads; "1-2" ends at the second sign, which is then an
                // error after the value.
                if (!isDigit(c) && !(c == '-' && pos == 0)) break;
                if (pos >= kPiece - 1) goto error;
                tok[pos++] = c;
                s++;
            }
            if (pos == 1 && tok[0] == '-') goto error;
            p->valueEnd = s;
            kind = TARN_JSON_NUMBER;
            next = TARN_JSON_AFTER_VALUE;
            goto token;

        case TARN_JSON_STRING:
        case TARN_JSON_STRING_MORE:
            for (;;) {
                // Copy the plain run up to the next quote, backslash, end of data or full
                // piece in one tight loop; this is where documents spend their bytes.
                const char *stop = s + (kPiece - pos);
                if (stop > e) stop = e;
                while (s < stop && *s != '"' && *s != '\\') tok[pos++] = *s++;
                if (pos == kPiece) {
                    kind = state;
                    next = TARN_JSON_STRING_MORE;
                    goto token;
                }
                if (s >= e) goto needData;
                if (*s == '"') {
                    p->valueEnd = ++s;
                    kind = state;
                    next = TARN_JSON_AFTER_VALUE;
                    goto token;
                }
                s++;
                state =
                    state == TARN_JSON_STRING ? TARN_JSON_STRING_ESCAPE : TARN_JSON_STRING_MORE_ESC;
                break;
            }
            break;

        case TARN_JSON_STRING_ESCAPE:
        case TARN_JSON_STRING_MORE_ESC:
            if (s >= e) goto needData;
            tok[pos++] = unescape(*s++);
            state = state == TARN_JSON_STRING_ESCAPE ? TARN_JSON_STRING : TARN_JSON_STRING_MORE;
            if (pos == kPiece) {
                kind = state;
                next = TARN_JSON_STRING_MORE;
                goto token;
            }
            break;

        case TARN_JSON_MEMBER: {
            while (s < e && isSpace(*s)) s++;
            if (s >= e) goto needData;
            char c = *s;
            if (c == '}') {
                state = TARN_JSON_AFTER_VALUE;
            } else if (c == '"') {
                s++;
                pos = 0;
                state = TARN_JSON_MEMBER_NAME;
            } else {
                goto error;
            }
            break;
        }

        case TARN_JSON_MEMBER_NAME:
            for (;;) {
                if (s >= e) goto needData;
                char c = *s++;
                if (c == '"') break;
                if (pos >= kPiece - 1) goto error;
                if (c == '\\') {
                    // Escapes are decoded as in strings, so that an escaped quote cannot end
                    // the name and shift every string after it.
                    state = TARN_JSON_NAME_ESCAPE;
                    goto nameEscape;
                }
                tok[pos++] = c;
            }
            kind = TARN_JSON_MEMBER_NAME;
            next = TARN_JSON_COLON;
            goto token;

        case TARN_JSON_NAME_ESCAPE:
        nameEscape:
            if (s >= e) goto needData;
            tok[pos++] = unescape(*s++);
            state = TARN_JSON_MEMBER_NAME;
            break;

        case TARN_JSON_COLON:
            while (s < e && isSpace(*s)) s++;
            if (s >= e) goto needData;
            if (*s != ':') goto error;
            s++;
            state = TARN_JSON_VALUE;
            break;

        case TARN_JSON_AFTER_VALUE: {
            while (s < e && isSpace(*s)) s++;
            if (p->depth == 0) {
                // Nothing may follow the top-level value.
                if (s < e) goto error;
                p->src = s;
                p->state = state;
                return TARN_JSON_DONE;
            }
            if (s >= e) goto needData;
            char c = *s;
            int open = p->stack[p->depth - 1];
            if (c == ',') {
                s++;
                state = open == TARN_JSON_STRUCT ? TARN_JSON_MEMBER : TARN_JSON_VALUE;
                break;
            }
            if ((open == TARN_JSON_STRUCT && c != '}') || (open == TARN_JSON_ARRAY && c != ']'))
                goto error;
            s++;
            p->depth--;
            p->valueEnd = s;
            tok[0] = c;
            pos = 1;
            kind = open;
            next = TARN_JSON_AFTER_VALUE;
            goto token;
        }

        default:
            goto error;
        }
    }

token:
    tok[pos] = 0;
    p->tokenPos = pos;
    p->src = s;
    p->state = kind;
    p->nextState = next;
    return TARN_JSON_TOKEN;

needData:
    p->src = s;
    p->state = state;
    p->tokenPos = pos;
    return TARN_JSON_NEED_DATA;

error:
    p->src = s;
    p->state = TARN_JSON_ERROR;
    p->tokenPos = 0;
    tok[0] = 0;
    return TARN_JSON_SYNTAX_ERROR;
}

int tarnJsonNext(tarnJsonParser *p) {
    if (p->state == TARN_JSON_ERROR) return TARN_JSON_SYNTAX_ERROR;
    // The start states are left as they are: a zeroed record has nextState 0, which must not
    // send a bare-JSON parser back to the HTTP status line.
    if (p->state != TARN_JSON_HTTP_START && p->state != TARN_JSON_START &&
        p->state != TARN_JSON_VALUE && p->nextState >= 0) {
        p->state = p->nextState;
        p->tokenPos = 0;
    }
    p->nextState = -1;
    for (;;) {
        int result = tarnJsonScan(p);
        if (result != TARN_JSON_TOKEN || p->state < TARN_JSON_START) return result;

        if (p->skipDepth <= p->depth) {
            if (p->depth == p->skipDepth) p->skipDepth = TARN_JSON_NO_SKIP;
        } else if (p->skipCount > 0) {
            p->skipCount--;
            bool opens = (p->state == TARN_JSON_ARRAY || p->state == TARN_JSON_STRUCT) &&
                         (p->token[0] == '[' || p->token[0] == '{');
            if (!opens) return result;
            p->skipDepth = p->depth - 1;
        } else {
            return result;
        }
        // Dropped: carry on from the state the token left pending.
        p->state = p->nextState;
        p->nextState = -1;
        p->tokenPos = 0;
    }
}
