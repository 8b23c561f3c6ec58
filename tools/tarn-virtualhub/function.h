// One function of a virtual module (a button, a knob, the LED cluster...): its attributes
// as api.json shows them, attribute writes, and the settings it keeps across power cycles.
#pragma once

#include "json.h"

#include <cstdint>
#include <string>

namespace vhub {

class Module;

// HTTP-like outcome of an attribute write.
constexpr int kWriteOk = 200;
constexpr int kWriteBad = 400;
constexpr int kWriteUnknown = 404;

// A logical name as the devices accept it: up to 19 letters, digits, "_" and "-".
bool validLogicalName(const std::string &name);

class Function {
  public:
    Function(std::string id, std::string className, int index, int baseType);
    virtual ~Function() = default;
    Function(const Function &) = delete;
    Function &operator=(const Function &) = delete;

    const std::string &id() const { return id_; }
    const std::string &className() const { return className_; }
    int index() const { return index_; }
    int baseType() const { return baseType_; }
    const std::string &logicalName() const { return logicalName_; }
    void setLogicalName(const std::string &name) { logicalName_ = name; }

    Module *module() const { return module_; }
    void attach(Module *owner) { module_ = owner; }

    // A disabled function is left out of the hub's directory, so clients see it offline.
    bool disabled = false;
    // "SILENT" written to advertisedValue stops value notifications; an empty value resumes.
    bool silent = false;

    JsonValue toJson(int64_t now) const;
    virtual std::string advertisedValue(int64_t now) const = 0;

    // Writes one attribute; returns kWriteOk or an HTTP status with a message in error.
    int write(const std::string &attribute, const std::string &value, int64_t now,
              std::string &error);
    // Hub ports are named after the module they carry; clients cannot rename them.
    virtual bool acceptsLogicalName() const { return true; }
    // Whether writing this attribute changes what saveSettings keeps.
    virtual bool isSetting(const std::string &attribute) const;

    // The module's flash: save copies the settings there, restore brings them back.
    void saveSettings();
    void restoreSettings();
    // A power-on: volatile state back to its start, settings from flash.
    virtual void powerOn(int64_t now);

  protected:
    virtual void addAttributes(JsonValue &object, int64_t now) const = 0;
    // Returns -1 when the attribute is not one of the function's own.
    virtual int writeOwn(const std::string &attribute, const std::string &value, int64_t now,
                         std::string &error) = 0;
    virtual void saveOwnSettings() {}
    virtual void restoreOwnSettings() {}

  private:
    std::string id_, className_;
    int index_, baseType_;
    std::string logicalName_, savedLogicalName_;
    Module *module_ = nullptr;
};

// Reads a decimal integer attribute value; false when the text is not one.
bool parseIntValue(const std::string &text, long long &out);

} // namespace vhub
