// Shared by the tokenizer fuzz targets: runs the tokenizer over an input once whole and once
// pushed in two parts, checks its invariants on every call, and requires both runs to agree.
#pragma once
#include "core/tarnjson.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace fuzzcheck {

struct Step {
    int result;
    int kind;
    std::string token;
    long valueStart;
    long valueEnd;
    bool operator==(const Step &o) const {
        return result == o.result && kind == o.kind && token == o.token &&
               valueStart == o.valueStart && valueEnd == o.valueEnd;
    }
};

inline void require(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "invariant broken: %s\n", what);
        abort();
    }
}

inline long offset(const char *p, const char *base) {
    return p ? (long)(p - base) : -1;
}

// skipMask decides, from a member name's first byte, whether the caller skips its value.
inline std::vector<Step> run(const char *data, size_t size, int startState, size_t cut,
                             uint8_t skipMask) {
    tarnJsonParser p;
    tarnJsonInit(&p, data, (int)(cut < size ? cut : size), startState);
    std::vector<Step> steps;
    bool extended = cut >= size;
    // Every token or result consumes input or ends the run, so this bounds a correct parser.
    size_t budget = 4 * size + 16;
    for (;;) {
        require(budget-- > 0, "tokenizer does not advance");
        int r = tarnJsonNext(&p);
        require(r >= TARN_JSON_NEED_DATA && r <= TARN_JSON_SYNTAX_ERROR, "result out of range");
        require(p.src >= data && p.src <= p.end && p.end <= data + size, "src outside data");
        require(p.depth >= 0 && p.depth <= TARN_JSON_MAX_DEPTH, "depth out of range");
        require(p.tokenPos >= 0 && p.tokenPos < TARN_JSON_TOKEN_SIZE, "token position");
        require(!p.valueStart || (p.valueStart >= data && p.valueStart < p.end), "valueStart");
        require(!p.valueEnd || (p.valueEnd > data && p.valueEnd <= p.end), "valueEnd");
        if ((r == TARN_JSON_NEED_DATA || r == TARN_JSON_DONE) && !extended) {
            // The rest of the data arrives: the parser carries on where it stopped.
            extended = true;
            p.end = data + size;
            continue;
        }
        if (r != TARN_JSON_TOKEN) {
            steps.push_back({r, 0, "", -1, -1});
            if (r == TARN_JSON_SYNTAX_ERROR) {
                require(tarnJsonNext(&p) == TARN_JSON_SYNTAX_ERROR, "error state not kept");
            }
            return steps;
        }
        require(memchr(p.token, 0, TARN_JSON_TOKEN_SIZE) != nullptr, "token not terminated");
        size_t tokenLen = strlen(p.token);
        require(tokenLen <= (size_t)p.tokenPos, "token length");
        switch (p.state) {
        case TARN_JSON_HTTP_CODE:
        case TARN_JSON_HTTP_MESSAGE:
        case TARN_JSON_SYMBOL:
        case TARN_JSON_NUMBER:
        case TARN_JSON_STRING:
        case TARN_JSON_STRING_MORE:
        case TARN_JSON_MEMBER_NAME:
            break;
        case TARN_JSON_ARRAY:
            require(tokenLen == 1 && (p.token[0] == '[' || p.token[0] == ']'), "array token");
            break;
        case TARN_JSON_STRUCT:
            require(tokenLen == 1 && (p.token[0] == '{' || p.token[0] == '}'), "struct token");
            break;
        default:
            require(false, "token kind");
        }
        if (p.state == TARN_JSON_SYMBOL || p.state == TARN_JSON_NUMBER ||
            p.state == TARN_JSON_MEMBER_NAME)
            require(tokenLen <= 60, "name, number or symbol too long");
        steps.push_back({r, p.state, std::string(p.token, (size_t)p.tokenPos),
                         offset(p.valueStart, data), offset(p.valueEnd, data)});
        if (p.state == TARN_JSON_MEMBER_NAME && (skipMask & (1u << (p.token[0] & 7))))
            p.skipCount++;
    }
}

inline void check(const uint8_t *input, size_t size, int startState) {
    if (size < 2) return;
    // The first two bytes steer the run: where the data is cut and which values are skipped.
    size_t cutByte = input[0];
    uint8_t skipMask = input[1];
    size -= 2;
    // An exact-size copy, so that any read past the end is caught by the address checker.
    char *data = (char *)malloc(size ? size : 1);
    memcpy(data, input + 2, size);
    size_t cut = size ? cutByte * size / 255 : 0;
    std::vector<Step> whole = run(data, size, startState, size, skipMask);
    std::vector<Step> split = run(data, size, startState, cut, skipMask);
    require(whole == split, "pushing the data in two parts changes the tokens");
    free(data);
}

} // namespace fuzzcheck
