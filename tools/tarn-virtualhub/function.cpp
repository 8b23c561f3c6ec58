/*
 * Handles what the virtual functions have in common: their JSON form, attribute writes, and
 * settings kept across a power cycle. write() settles logicalName and advertisedValue itself and
 * passes other names to the subclass through writeOwn(). The logical name exists twice, in use and
 * saved, and powerOn() goes back to the saved one.
 */
#include "function.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vhub {

bool validLogicalName(const std::string &name) {
    // An empty name passes, so a write can clear the name.
    if (name.size() > 19) return false;
    for (char c : name)
        if (!std::isalnum((unsigned char)c) && c != '_' && c != '-') return false;
    return true;
}

// Twenty characters leave room for a sign and 19 digits, as in "-9223372036854775808"; values out
// of range fail through errno. Testing the last character refuses a text that ends in a zero byte,
// where strtoll stops as if at the end.
bool parseIntValue(const std::string &text, long long &out) {
    if (text.empty() || text.size() > 20) return false;
    errno = 0;
    char *end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == 0 && std::isdigit((unsigned char)text.back());
}

Function::Function(std::string id, std::string className, int index, int baseType)
    : id_(std::move(id)), className_(std::move(className)), index_(index), baseType_(baseType) {}

JsonValue Function::toJson(int64_t now) const {
    JsonValue o = JsonValue::object();
    o.add("logicalName", logicalName_);
    o.add("advertisedValue", silent ? std::string("SILENT") : advertisedValue(now));
    addAttributes(o, now);
    return o;
}

int Function::write(const std::string &attribute, const std::string &value, int64_t now,
                    std::string &error) {
    if (attribute == "logicalName") {
        if (!acceptsLogicalName()) {
            error = "read-only attribute";
            return kWriteBad;
        }
        if (!validLogicalName(value)) {
            error = "invalid logical name";
            return kWriteBad;
        }
        logicalName_ = value;
        return kWriteOk;
    }
    if (attribute == "advertisedValue") {
        if (value == "SILENT") silent = true;
        if (value.empty()) silent = false;
        return kWriteOk;
    }
    int status = writeOwn(attribute, value, now, error);
    if (status >= 0) return status;
    // A negative status means writeOwn() does not know the name. If the JSON shows it, it is
    // read-only (400), otherwise unknown (404).
    JsonValue current = toJson(now);
    if (current.find(attribute)) {
        error = "read-only attribute";
        return kWriteBad;
    }
    error = "unknown attribute";
    return kWriteUnknown;
}

bool Function::isSetting(const std::string &attribute) const {
    return attribute == "logicalName";
}

void Function::saveSettings() {
    savedLogicalName_ = logicalName_;
    saveOwnSettings();
}

void Function::restoreSettings() {
    logicalName_ = savedLogicalName_;
    restoreOwnSettings();
}

void Function::powerOn(int64_t) {
    silent = false;
    restoreSettings();
}

} // namespace vhub
