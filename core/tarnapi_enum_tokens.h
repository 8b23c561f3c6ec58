// The tokenizer as the api.json decoders drive it: one token of look-back, strings with their
// continuation pieces, and whole values passed over.
#pragma once

#include "core/tarnjson.h"

typedef struct tarnTokenReader {
    tarnJsonParser parser;
    int result;   // of the last tarnJsonNext
    int replayed; // the last token is handed out once more by the next call
} tarnTokenReader;

void tarnTokenReaderInit(tarnTokenReader *reader, const char *data, int length, int startState);
// The next token (TARN_JSON_TOKEN), or the tokenizer's final result. Continuation pieces of
// a string that nobody collected are passed over.
int tarnTokenNext(tarnTokenReader *reader);
// Makes the next tarnTokenNext return the current token again.
void tarnTokenUnread(tarnTokenReader *reader);

int tarnTokenKind(const tarnTokenReader *reader);
const char *tarnTokenText(const tarnTokenReader *reader);
int tarnTokenIsOpening(const tarnTokenReader *reader);
int tarnTokenIsClosing(const tarnTokenReader *reader);
int tarnTokenIsScalar(const tarnTokenReader *reader);

// After a string token: copies it with its continuation pieces into text (cut to size - 1).
// Returns TARN_JSON_TOKEN, or the tokenizer's result when it stopped inside the string.
int tarnTokenStringRest(tarnTokenReader *reader, char *text, int size);
// After the first token of a value: passes over the rest of it (a container's contents up to
// its closing bracket). Returns TARN_JSON_TOKEN, or the tokenizer's result when it stopped.
int tarnTokenSkipRest(tarnTokenReader *reader);
// Reads a whole value and passes over it.
int tarnTokenSkipValue(tarnTokenReader *reader);
