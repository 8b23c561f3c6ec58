// The parser: one forward pass, each child returning its length so the parent skips it.
// Every index is checked against end() before it is read, whatever limit the caller gave.
#include "objects/tarnjson_document.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace {

// Shared by arrays and objects, which raise it when parseChild returns null.
const char kExpectingValue[] = "invalid char: was expecting  \",0..9,t or f";
const char kEndOfData[] = "unexpected end of data";

// The dialect's whitespace; a tab is not part of it.
bool isSpace(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Values beyond the signed 64-bit range are not supported; they saturate rather than
// wrap into a value of the other sign.
constexpr uint64_t kMagnitudeCap = uint64_t(1) << 63;

// Adds one decimal digit but never passes 2^63. The test comes before the multiplication, so
// nothing overflows: at 922337203685477580 a digit 8 gives exactly 9223372036854775808, while a
// digit 9 makes the bound 922337203685477579 and returns the cap. Once the cap is reached, further
// digits leave it there.
uint64_t appendDigit(uint64_t magnitude, unsigned digit) {
    if (magnitude > (kMagnitudeCap - digit) / 10) return kMagnitudeCap;
    return magnitude * 10 + digit;
}

// The cap is itself the magnitude of INT64_MIN, so -9223372036854775808 is read exactly, while the
// same digits without a sign become INT64_MAX. Only magnitudes below the cap are cast and negated,
// so neither step can overflow.
int64_t signedValue(uint64_t magnitude, bool negative) {
    if (negative) {
        return magnitude >= kMagnitudeCap ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    return magnitude >= kMagnitudeCap ? INT64_MAX : static_cast<int64_t>(magnitude);
}

// Locale-independent, so that an application calling setlocale cannot change the reading.
double decimalToDouble(const char *first, const char *last, bool wholePartIsZero) {
    double result = 0.0;
    const std::from_chars_result r = std::from_chars(first, last, result, std::chars_format::fixed);
    // from_chars reports too large and too small with the same code and leaves result untouched.
    // The whole part tells them apart: 0.000...1 with hundreds of zeros becomes 0, a number with
    // hundreds of digits before the point becomes HUGE_VAL.
    if (r.ec == std::errc::result_out_of_range) return wholePartIsZero ? 0.0 : HUGE_VAL;
    if (r.ec != std::errc()) return 0.0;
    return result;
}

} // namespace

int32_t TarnJSONContent::firstByte() const {
    const int32_t stop = end();
    // A start outside the text becomes stop, so the callers' test of pos against stop reports it
    // before any byte is read.
    int32_t pos = (start < 0 || start > stop) ? stop : start;
    while (pos < stop && isSpace(static_cast<unsigned char>((*text)[pos]))) ++pos;
    return pos;
}

// Chooses the node kind from a single byte. The caller must pass a position below end(), because
// the byte is read unchecked. The child shares the text and the limit, and its start is position
// itself, so its length is exactly what the parent has to skip.
std::unique_ptr<TarnJSONContent> TarnJSONContent::parseChild(int32_t position) const {
    const unsigned char c = static_cast<unsigned char>((*text)[position]);
    std::unique_ptr<TarnJSONContent> child;
    if (c == '"') {
        child = std::make_unique<TarnJSONString>(text, position, limit);
    } else if (c == '-' || isDigit(c)) {
        child = std::make_unique<TarnJSONNumber>(text, position, limit);
    } else if (c == '[') {
        child = std::make_unique<TarnJSONArray>(text, position, limit);
    } else if (c == '{') {
        child = std::make_unique<TarnJSONObject>(text, position, limit);
    } else {
        return nullptr;
    }
    // The level has to be set before parseNode runs: arrays and objects call checkNesting there,
    // and their own children derive their level from it.
    setNesting(*child, nesting + 1);
    child->parseNode();
    return child;
}

// Copies the text in runs rather than byte by byte. For "ab\"c" the run ab is appended at the
// backslash, the escaped quote is added on its own, and a new run starts at c. The length is
// counted from start, so it includes leading whitespace and both quotes.
int32_t TarnJSONString::parseNode() {
    const std::string &t = *text;
    const int32_t stop = end();
    const int32_t quote = firstByte();
    if (quote >= stop || t[quote] != '"') fail("double quote was expected", quote);

    std::string collected;
    int32_t runStart = quote + 1;
    bool escaped = false;
    for (int32_t pos = quote + 1; pos < stop; ++pos) {
        const unsigned char c = static_cast<unsigned char>(t[pos]);
        if (escaped) {
            // A backslash makes the next byte literal, whatever it is.
            collected += static_cast<char>(c);
            runStart = pos + 1;
            escaped = false;
        } else if (c == '\\') {
            collected.append(t, runStart, pos - runStart);
            escaped = true;
        } else if (c == '"') {
            collected.append(t, runStart, pos - runStart);
            // The value is assigned only at the closing quote; a string that fails to parse leaves
            // it as it was.
            value = std::move(collected);
            length = pos - start + 1;
            return length;
        } else if (c < 0x20) {
            // Raw control bytes end the parse, whereas bytes from 0x80 up are copied unchanged.
            fail("invalid char: was expecting string value", pos);
        }
    }
    fail(kEndOfData, stop);
}

int32_t TarnJSONNumber::parseNode() {
    const std::string &t = *text;
    const int32_t stop = end();
    int32_t pos = firstByte();
    const bool negative = pos < stop && t[pos] == '-';
    if (negative) ++pos;
    if (pos >= stop) fail(kEndOfData, pos);

    const int32_t digits = pos;
    uint64_t magnitude = 0;
    bool fraction = false;
    // A number must be followed by one more byte before limit: the one that ends it.
    for (;; ++pos) {
        if (pos >= stop) fail(kEndOfData, pos);
        const unsigned char c = static_cast<unsigned char>(t[pos]);
        if (isDigit(c)) {
            // Digits after the point are left out of the magnitude, so integerValue keeps the
            // whole part: -12.75 gives integerValue -12 and realValue -12.75.
            if (!fraction) magnitude = appendDigit(magnitude, c - '0');
        } else if (c == '.' && !fraction) {
            // A second point ends the number here; the parent then rejects it because it expects a
            // separator.
            fraction = true;
        } else {
            break;
        }
    }

    integerValue = signedValue(magnitude, negative);
    hasFraction = fraction;
    realValue = 0.0;
    if (fraction) {
        // The text handed over begins after the minus sign, and the sign is applied afterwards.
        realValue = decimalToDouble(t.data() + digits, t.data() + pos, magnitude == 0);
        if (negative) realValue = -realValue;
    }
    // The byte that ended the number is not counted: for 42 followed by a comma the length is 2,
    // and the parent sees the comma next.
    length = pos - start;
    return length;
}

// Advances pos by hand in each branch, since a child may cover many bytes. In [1,22] the child at
// 1 has length 1, the comma is at 2, the child at 3 has length 2, and the bracket at 5 gives a
// length of 6.
int32_t TarnJSONArray::parseNode() {
    const std::string &t = *text;
    const int32_t stop = end();
    int32_t pos = firstByte();
    if (pos >= stop || t[pos] != '[') fail("Opening braces was expected", pos);
    checkNesting(pos);

    bool expectValue = true;
    for (++pos; pos < stop;) {
        const unsigned char c = static_cast<unsigned char>(t[pos]);
        if (isSpace(c)) {
            ++pos;
        } else if (c == ']') {
            // Tested before expectValue, so that an empty array can close.
            length = pos - start + 1;
            return length;
        } else if (expectValue) {
            std::unique_ptr<TarnJSONContent> child = parseChild(pos);
            if (!child) fail(kExpectingValue, pos);
            pos += child->length;
            items.push_back(std::move(child));
            expectValue = false;
        } else if (c == ',') {
            expectValue = true;
            ++pos;
        } else {
            fail("invalid char: was expecting ,", pos);
        }
    }
    fail(kEndOfData, stop);
}

// A state machine that takes one byte per step, except for values, which parseChild consumes
// whole. In {"a":1} the key ends at 3, the colon is at 4, the value at 5 has length 1, and the
// brace at 6 gives a length of 7.
int32_t TarnJSONObject::parseNode() {
    enum State { expectKey, inKey, expectColon, expectValue, expectSeparator };
    const std::string &t = *text;
    const int32_t stop = end();
    int32_t pos = firstByte();
    if (pos >= stop || t[pos] != '{') fail("Opening braces was expected", pos);
    checkNesting(pos);

    State state = expectKey;
    int32_t keyStart = 0;
    std::string key;
    for (++pos; pos < stop; ++pos) {
        const unsigned char c = static_cast<unsigned char>(t[pos]);
        switch (state) {
        case expectKey:
            if (c == '"') {
                keyStart = pos + 1;
                state = inKey;
            } else if (c == '}') {
                length = pos - start + 1;
                return length;
            } else if (!isSpace(c)) {
                fail("invalid char: was expecting \"", pos);
            }
            break;
        case inKey:
            // Keys are identifiers: no escapes, nothing outside printable ASCII.
            if (c == '"') {
                // The key is taken byte for byte; a backslash in it has no special meaning.
                key.assign(t, keyStart, pos - keyStart);
                state = expectColon;
            } else if (c < 0x20 || c >= 0x80) {
                fail("invalid char: was expecting an identifier compliant char", pos);
            }
            break;
        case expectColon:
            if (c == ':') {
                state = expectValue;
            } else if (!isSpace(c)) {
                fail("invalid char: was expecting :", pos);
            }
            break;
        case expectValue:
            if (!isSpace(c)) {
                std::unique_ptr<TarnJSONContent> child = parseChild(pos);
                if (!child) fail(kExpectingValue, pos);
                // The loop steps over the child's last byte.
                pos += child->length - 1;
                addMember(key, std::move(child));
                state = expectSeparator;
            }
            break;
        case expectSeparator:
            if (c == ',') {
                state = expectKey;
            } else if (c == '}') {
                length = pos - start + 1;
                return length;
            } else if (!isSpace(c)) {
                fail("invalid char: was expecting ,", pos);
            }
            break;
        }
    }
    // Reached when the text or the limit ends before the closing brace, in whatever state.
    fail(kEndOfData, stop);
}
