/*
 * Builds JSON values and writes them as text. A document is a tree: add() and push() move or copy
 * values into their parent, and plain() and compact() both walk it through the recursive write().
 * Insertion order is kept throughout, since in the compact form the position is all that
 * identifies most members.
 */
#include "json.h"

namespace vhub {

JsonValue JsonValue::string(std::string text) {
    JsonValue v(Kind::String);
    v.text_ = std::move(text);
    return v;
}

JsonValue JsonValue::integer(long long value) {
    JsonValue v(Kind::Integer);
    v.number_ = value;
    return v;
}

// Appends without looking for an existing name: adding a name twice writes it twice, while find()
// returns the first. The returned reference allows calls to be chained.
JsonValue &JsonValue::add(const std::string &name, JsonValue value) {
    members_.emplace_back(name, std::move(value));
    return *this;
}

JsonValue &JsonValue::add(const std::string &name, const std::string &text) {
    return add(name, string(text));
}

JsonValue &JsonValue::add(const std::string &name, const char *text) {
    return add(name, string(text));
}

JsonValue &JsonValue::add(const std::string &name, long long value) {
    return add(name, integer(value));
}

// The pointer refers into members_, so a later add() on this object can invalidate it. Null means
// that the name is absent.
const JsonValue *JsonValue::find(const std::string &name) const {
    for (const auto &m : members_)
        if (m.first == name) return &m.second;
    return nullptr;
}

JsonValue &JsonValue::push(JsonValue value) {
    items_.push_back(std::move(value));
    return *this;
}

std::string JsonValue::plain() const {
    std::string out;
    write(out, false);
    return out;
}

std::string JsonValue::compact() const {
    std::string out;
    write(out, true);
    return out;
}

// The text a"b becomes "a\"b" with its surrounding quotes. Control characters are not escaped, so
// callers must keep them out if the result has to be strict JSON.
void appendJsonString(std::string &out, const std::string &text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

void JsonValue::write(std::string &out, bool compact) const {
    switch (kind_) {
    case Kind::String:
        appendJsonString(out, text_);
        return;
    case Kind::Integer:
        out += std::to_string(number_);
        return;
    case Kind::Array:
        out += '[';
        for (size_t i = 0; i < items_.size(); ++i) {
            if (i) out += ',';
            items_[i].write(out, compact);
        }
        out += ']';
        return;
    case Kind::Object: {
        // {"a":1,"b":{"c":2}} becomes [1,[2]]. keepNames_ covers one level only: the objects
        // inside such a structure still lose their names unless they set it too.
        bool asArray = compact && !keepNames_;
        out += asArray ? '[' : '{';
        for (size_t i = 0; i < members_.size(); ++i) {
            if (i) out += ',';
            if (!asArray) {
                appendJsonString(out, members_[i].first);
                out += ':';
            }
            members_[i].second.write(out, compact);
        }
        out += asArray ? ']' : '}';
        return;
    }
    }
}

} // namespace vhub
