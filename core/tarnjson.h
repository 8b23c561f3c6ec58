// Allocation-free pull tokenizer for the JSON that hubs send, bare or behind an HTTP reply.
//
// The caller owns the record (usually on its stack), zeroes it, sets src, end and state
// (TARN_JSON_HTTP_START for a whole HTTP reply, TARN_JSON_START for bare JSON), then calls
// tarnJsonNext until it stops returning TARN_JSON_TOKEN. The tokenizer reads only the bytes in
// [src, end) and extends naturally when the caller moves end forward after a
// TARN_JSON_NEED_DATA result. What it accepts is the subset devices send: integers only,
// line feed, carriage return and space as whitespace, at most six levels of nesting.
#pragma once

// Results of tarnJsonNext.
#define TARN_JSON_NEED_DATA 0 // the data ended before the next token; extend end and call again
#define TARN_JSON_TOKEN 1     // token, state (its kind) and nextState are set
#define TARN_JSON_DONE 2      // the top-level value is complete and nothing follows it
#define TARN_JSON_SYNTAX_ERROR 3

// States. After a TARN_JSON_TOKEN result, state is the kind of the token.
#define TARN_JSON_HTTP_START 0       // before the HTTP status code
#define TARN_JSON_HTTP_CODE 1        // token: the status code digits ("200" for a bare "OK")
#define TARN_JSON_HTTP_MESSAGE 2     // token: the status message, cut to 61 characters
#define TARN_JSON_HTTP_HEADER 3      // skipping header lines up to the empty line
#define TARN_JSON_START 4            // start of the JSON body
#define TARN_JSON_VALUE 5            // any value expected
#define TARN_JSON_SYMBOL 6           // token: a run of letters (true, false, null)
#define TARN_JSON_NUMBER 7           // token: an integer, optionally negative
#define TARN_JSON_STRING 8           // token: a string, or its first 61 characters
#define TARN_JSON_STRING_ESCAPE 9    // after a backslash in a string
#define TARN_JSON_STRING_MORE 10     // token: the next piece (at most 61 characters) of a string
#define TARN_JSON_STRING_MORE_ESC 11 // after a backslash in a continuation piece
#define TARN_JSON_ARRAY 12           // token: "[" or "]"
#define TARN_JSON_STRUCT 13          // token: "{" or "}"
#define TARN_JSON_MEMBER 14          // member name or "}" expected
#define TARN_JSON_MEMBER_NAME 15     // token: the member name (at most 60 characters)
#define TARN_JSON_COLON 16           // ":" expected
#define TARN_JSON_AFTER_VALUE 17     // "," or a closing bracket expected
#define TARN_JSON_ERROR 18           // stays here; every later call returns a syntax error
#define TARN_JSON_NAME_ESCAPE 19     // after a backslash in a member name (never a token kind)

#define TARN_JSON_MAX_DEPTH 6
#define TARN_JSON_TOKEN_SIZE 62 // 61 characters and a terminator
// skipDepth while nothing is being skipped: deeper than any level a document can reach.
#define TARN_JSON_NO_SKIP (TARN_JSON_MAX_DEPTH + 1)

typedef struct {
    const char *src; // read position, advanced by each call
    const char *end; // end of the data (exclusive)
    int state;
    int nextState;                  // state to resume from at the next call, -1 when none
    int stack[TARN_JSON_MAX_DEPTH]; // TARN_JSON_ARRAY or TARN_JSON_STRUCT per open level
    int depth;
    char token[TARN_JSON_TOKEN_SIZE];
    int tokenPos;
    int headerLineFeeds; // consecutive line feeds seen while skipping the HTTP header
    // Values still to be passed over: a scalar (or a closing bracket) that consumes a skip is
    // returned; a container that consumes one is dropped whole, with everything inside it.
    int skipCount;
    int skipDepth;
    const char *valueStart; // where the last value began (its opening quote or bracket)
    const char *valueEnd;   // just after the last scalar value or closing bracket
} tarnJsonParser;

// Zeroes the parser and sets it over [data, data + len), starting in the given state.
void tarnJsonInit(tarnJsonParser *parser, const char *data, int len, int startState);

// Runs the tokenizer to its next token; returns one of the TARN_JSON_* results above.
int tarnJsonNext(tarnJsonParser *parser);
