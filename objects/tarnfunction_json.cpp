// Raw JSON text helpers of function objects, over the core's tokenizer: members, strings and
// array elements of the small documents devices send for single attributes and files.
#include "objects/tarnfunction.h"

#include "core/tarnerror.h"
#include "core/tarnjson.h"
#include "objects/tarncore_requests.h"

namespace {

// A cursor over one JSON text that the helpers below drive token by token: next() advances, the
// small predicates classify the current token, and finishValue() skips to the end of a value. The
// parser is handed the caller's buffer rather than a copy, so the text must outlive this object
// and the pointers finishValue() gives out.
class Tokens {
  public:
    explicit Tokens(const std::string &json) {
        tarnJsonInit(&parser, json.data(), static_cast<int>(json.size()), TARN_JSON_START);
    }
    // The next token; false at the end of the text or on a syntax error.
    bool next() { return tarnJsonNext(&parser) == TARN_JSON_TOKEN; }
    int kind() const { return parser.state; }
    int depth() const { return parser.depth; }
    const char *token() const { return parser.token; }
    bool opens() const {
        return (kind() == TARN_JSON_STRUCT || kind() == TARN_JSON_ARRAY) &&
               (parser.token[0] == '{' || parser.token[0] == '[');
    }
    bool closes() const {
        return (kind() == TARN_JSON_STRUCT || kind() == TARN_JSON_ARRAY) &&
               (parser.token[0] == '}' || parser.token[0] == ']');
    }
    bool isStringPiece() const {
        return kind() == TARN_JSON_STRING || kind() == TARN_JSON_STRING_MORE;
    }
    // Reads the rest of the value whose first token was just returned; false when the text
    // ends first. On return [start, end) is the value's raw text.
    bool finishValue(const char *&start, const char *&end) {
        // Taken before the walk, because reading the tokens nested inside the value moves the
        // parser on.
        start = parser.valueStart;
        if (opens()) {
            // The opening bracket is already counted in depth(), so the value ends when the depth
            // falls one below it. For {"b":1} inside an outer object the depth is 2 here, and the
            // loop stops at 1.
            int level = depth() - 1;
            while (depth() > level) {
                if (!next()) return false;
            }
        } else if (isStringPiece()) {
            // A long string arrives in several pieces; the parser's next state tells whether
            // another one follows. A number or other single-token value needs neither loop.
            while (parser.nextState == TARN_JSON_STRING_MORE) {
                if (!next()) return false;
            }
        }
        end = parser.valueEnd;
        return true;
    }

    tarnJsonParser parser;
};

} // namespace

// Returns the raw JSON text of a top-level member, not a decoded value. In {"a":{"c":1},"c":2} the
// key c yields 2, since finishValue() steps over the inner object before its c can be compared.
// The first match wins and the text behind it is not read. The returns after raiseError matter
// when exceptions are disabled, as it then comes back.
std::string TarnFunction::memberText(const std::string &json, const std::string &key) {
    Tokens tokens(json);
    if (!tokens.next() || tokens.kind() != TARN_JSON_STRUCT || tokens.token()[0] != '{') {
        raiseError(TARN_IO_ERROR, "JSON structure expected");
        return TARN_INVALID_STRING;
    }
    while (tokens.next()) {
        if (tokens.depth() != 1 || tokens.kind() != TARN_JSON_MEMBER_NAME) {
            // Depth 0 means the outer object has closed without a match, which leads to the error
            // below the loop.
            if (tokens.depth() == 0) break;
            continue;
        }
        bool wanted = key == tokens.token();
        const char *start = nullptr, *end = nullptr;
        // The value is consumed even for an unwanted key, so that the loop resumes at the next
        // member name.
        if (!tokens.next() || !tokens.finishValue(start, end)) {
            raiseError(TARN_IO_ERROR, "JSON structure expected");
            return TARN_INVALID_STRING;
        }
        if (wanted) return std::string(start, end);
    }
    raiseError(TARN_IO_ERROR, "invalid JSON structure");
    return TARN_INVALID_STRING;
}

// Joins all pieces of a string token. Being static it has no object to report an error on, so
// empty input and anything that is not a string give empty text.
std::string TarnFunction::decodedString(const std::string &json) {
    if (json.empty()) return "";
    Tokens tokens(json);
    std::string value;
    if (!tokens.next() || tokens.kind() != TARN_JSON_STRING) return "";
    value = tokens.token();
    while (tokens.parser.nextState == TARN_JSON_STRING_MORE && tokens.next())
        value += tokens.token();
    return value;
}

// Checks the token kind first because decodedString() answers empty text both for an empty string
// and for a value of another kind; only the latter is an error here.
std::string TarnFunction::stringValueOf(const std::string &json) {
    Tokens tokens(json);
    if (!tokens.next() || tokens.kind() != TARN_JSON_STRING) {
        raiseError(TARN_IO_ERROR, "JSON string expected");
        return "";
    }
    return decodedString(json);
}

// Splits an array into the raw texts of its direct elements: [1,[2,3]] gives "1" and "[2,3]". On a
// syntax error the elements gathered so far are dropped.
std::vector<std::string> TarnFunction::arrayElements(const std::string &json) {
    std::vector<std::string> elements;
    Tokens tokens(json);
    if (!tokens.next() || tokens.kind() != TARN_JSON_ARRAY || tokens.token()[0] != '[') {
        raiseError(TARN_IO_ERROR, "JSON array expected");
        return elements;
    }
    for (;;) {
        if (!tokens.next()) {
            raiseError(TARN_IO_ERROR, "missing closing tag in JSON array");
            return {};
        }
        // finishValue() consumes the closing bracket of each nested element, so a closing token at
        // depth 0 is the end of the outer array.
        if (tokens.depth() == 0 && tokens.closes()) return elements;
        const char *start = nullptr, *end = nullptr;
        if (!tokens.finishValue(start, end)) {
            raiseError(TARN_IO_ERROR, "invalid JSON array");
            return {};
        }
        std::string element(start, end);
        // The raw range may begin with the separator and line breaks before the element; they are
        // cut off here.
        size_t lead = element.find_first_not_of("\n\r,");
        elements.push_back(lead == std::string::npos ? std::string() : element.substr(lead));
    }
}

// A path that cannot be resolved gives empty text without raising an error, so a caller cannot
// tell it from an empty value.
std::string TarnFunction::valueAtPath(const std::string &json, const std::string &path) {
    std::string value, errmsg;
    if (tarnCoreRequests().jsonPath(json, path, value, errmsg) < 0) return "";
    return value;
}
