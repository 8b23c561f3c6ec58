// The two text forms of a node: JSON, and plain text for display.
#include "objects/tarnjson_document.h"

#include <charconv>
#include <string>

namespace {

// "%f" without the locale: six decimals after a point.
std::string numberText(const TarnJSONNumber &number) {
    // A whole number is printed from integerValue, because realValue is 0 for it.
    if (!number.hasFraction) return std::to_string(number.integerValue);
    // The longest double in fixed notation has 309 digits before the point.
    char buffer[400];
    // Sign, 309 digits, point and six decimals take at most 317 characters, so the buffer suffices
    // and r.ec is not examined. The value 1.5 becomes 1.500000.
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, number.realValue,
                                                 std::chars_format::fixed, 6);
    return std::string(buffer, r.ptr);
}

template <typename Node, typename Form> std::string joinItems(const Node &items, Form form) {
    std::string out;
    bool first = true;
    for (const auto &item : items) {
        if (!first) out += ',';
        first = false;
        out += form(*item);
    }
    return out;
}

// Walks memberOrder instead of the map, which would sort the keys, so the text keeps the order of
// the document. Keys are written without escaping, just as the parser took them.
template <typename Form> std::string objectText(const TarnJSONObject &object, Form form) {
    std::string out = "{";
    bool first = true;
    for (const std::string &key : object.memberOrder) {
        auto found = object.members.find(key);
        // A key without a member is skipped before the comma is written, so it leaves no empty
        // place.
        if (found == object.members.end()) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += key;
        out += "\":";
        out += form(*found->second);
    }
    out += '}';
    return out;
}

// Passed down as the form, so that nested nodes are written in the same form as their parent.
std::string jsonForm(const TarnJSONContent &node) {
    return node.toJsonText();
}
std::string plainForm(const TarnJSONContent &node) {
    return node.toPlainText();
}

} // namespace

std::string TarnJSONString::toJsonText() const {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        // A zero byte ends the text: the quote is closed and the rest of the value is dropped.
        case '\0':
            out += '"';
            return out;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
        // The slash is escaped as well, so a/b is written as a\/b.
        case '/':
        case '\\':
            out += '\\';
            out += c;
            break;
        default:
            out += c;
            break;
        }
    }
    out += '"';
    return out;
}

// Neither quoted nor escaped, also inside arrays and objects, so this form cannot in general be
// parsed back.
std::string TarnJSONString::toPlainText() const {
    return value;
}

std::string TarnJSONNumber::toJsonText() const {
    return numberText(*this);
}
std::string TarnJSONNumber::toPlainText() const {
    return numberText(*this);
}

std::string TarnJSONArray::toJsonText() const {
    return "[" + joinItems(items, jsonForm) + "]";
}
std::string TarnJSONArray::toPlainText() const {
    return "[" + joinItems(items, plainForm) + "]";
}

std::string TarnJSONObject::toJsonText() const {
    return objectText(*this, jsonForm);
}
std::string TarnJSONObject::toPlainText() const {
    return objectText(*this, plainForm);
}
