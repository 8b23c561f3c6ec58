// A small ordered JSON document: what the hub serves as api.json, info.json and function
// objects. Members keep the order in which they were added, because clients check it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vhub {

class JsonValue {
  public:
    enum class Kind { String, Integer, Object, Array };

    JsonValue() : kind_(Kind::Object) {}
    static JsonValue object() { return JsonValue(Kind::Object); }
    static JsonValue array() { return JsonValue(Kind::Array); }
    static JsonValue string(std::string text);
    static JsonValue integer(long long value);

    Kind kind() const { return kind_; }
    const std::string &text() const { return text_; }
    long long number() const { return number_; }

    // Object members, in insertion order.
    JsonValue &add(const std::string &name, JsonValue value);
    JsonValue &add(const std::string &name, const std::string &text);
    JsonValue &add(const std::string &name, const char *text);
    JsonValue &add(const std::string &name, long long value);
    JsonValue &add(const std::string &name, int value) { return add(name, (long long)value); }
    const std::vector<std::pair<std::string, JsonValue>> &members() const { return members_; }
    const JsonValue *find(const std::string &name) const;

    // Array items.
    JsonValue &push(JsonValue value);
    const std::vector<JsonValue> &items() const { return items_; }

    // A structure whose member names are data rather than layout (the yellow pages' class
    // names) keeps its names in the compact form.
    void keepNamesWhenCompact() { keepNames_ = true; }

    // Plain JSON text.
    std::string plain() const;
    // The compact form: every structure of fixed layout written as the array of its member
    // values, in the order of the plain form.
    std::string compact() const;

  private:
    explicit JsonValue(Kind kind) : kind_(kind) {}
    void write(std::string &out, bool compact) const;

    Kind kind_;
    std::string text_;
    long long number_ = 0;
    bool keepNames_ = false;
    std::vector<std::pair<std::string, JsonValue>> members_;
    std::vector<JsonValue> items_;
};

// Writes text as a JSON string: quotes and backslashes get a backslash; the clients' readers
// decode nothing else, so other bytes go out unchanged.
void appendJsonString(std::string &out, const std::string &text);

} // namespace vhub
