/*
 * Serves the attributes of the hub's network interface and of its downstream ports, and applies
 * the client writes they accept. Reads go through addAttributes and advertisedValue, which build
 * their output from the current fields. Writes go through writeOwn, which checks the text before
 * it changes a field, while isSetting tells which attributes count as settings. The port state is
 * only read here; it is set from outside.
 */
#include "hubfunctions.h"

namespace vhub {

namespace {
// Passwords are never shown: a set one appears as this mask, which clients only test for
// being non-empty.
const char kPasswordMask[] = "********";
} // namespace

NetworkFunction::NetworkFunction(std::string address, int httpPort, bool userPassword,
                                 bool adminPassword)
    : Function("network", "Network", 0, 0), address_(std::move(address)), httpPort_(httpPort),
      userPassword_(userPassword), adminPassword_(adminPassword) {}

std::string NetworkFunction::advertisedValue(int64_t) const {
    return "4";
}

// The order of these calls is the order served, and the compact form drops the names, so inserting
// or moving a member shifts what a client reads by position.
void NetworkFunction::addAttributes(JsonValue &o, int64_t) const {
    o.add("readiness", 4);
    o.add("macAddress", "0050C2000000");
    o.add("ipAddress", address_);
    o.add("subnetMask", "255.0.0.0");
    o.add("router", "");
    o.add("httpPort", httpPort_);
    o.add("userPassword", userPassword_ ? kPasswordMask : "");
    o.add("adminPassword", adminPassword_ ? kPasswordMask : "");
    o.add("discoverable", discoverable_);
}

// Returns -1, with error untouched, for an attribute this class does not handle; a refusal sets
// error and returns kWriteBad.
int NetworkFunction::writeOwn(const std::string &attribute, const std::string &value, int64_t,
                              std::string &error) {
    if (attribute == "discoverable") {
        if (value != "0" && value != "1") {
            error = "invalid value";
            return kWriteBad;
        }
        discoverable_ = value == "1";
        return kWriteOk;
    }
    if (attribute == "userPassword" || attribute == "adminPassword") {
        // Credentials come from the hub's configuration only.
        error = "read-only attribute";
        return kWriteBad;
    }
    return -1;
}

bool NetworkFunction::isSetting(const std::string &attribute) const {
    return Function::isSetting(attribute) || attribute == "discoverable";
}

HubPortFunction::HubPortFunction(int number)
    : Function("hubPort" + std::to_string(number), "HubPort", number, 0) {}

std::string HubPortFunction::advertisedValue(int64_t) const {
    return std::to_string(state);
}

void HubPortFunction::addAttributes(JsonValue &o, int64_t) const {
    o.add("enabled", enabled_);
    o.add("portState", state);
    o.add("baudRate", 1000000);
}

int HubPortFunction::writeOwn(const std::string &attribute, const std::string &value, int64_t,
                              std::string &error) {
    if (attribute == "enabled") {
        // The text itself is compared, so "01" or "true" is refused and enabled_ stays 0 or 1.
        if (value != "0" && value != "1") {
            error = "invalid value";
            return kWriteBad;
        }
        enabled_ = value == "1";
        return kWriteOk;
    }
    return -1;
}

// Function::isSetting is not asked here, unlike in NetworkFunction: a port accepts no logical
// name.
bool HubPortFunction::isSetting(const std::string &attribute) const {
    return attribute == "enabled";
}

} // namespace vhub
