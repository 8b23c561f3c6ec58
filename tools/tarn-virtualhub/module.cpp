/*
 * Holds the state of one virtual module and answers reads and writes on it. Name and luminosity
 * exist twice: writes change the live copy, saveSettings copies it to the saved one, and
 * revertSettings and powerOn copy it back. The caller passes the current time in milliseconds to
 * whatever depends on it. The log is one text buffer, and logBase_ counts the bytes already cut
 * from its front, so a reader's position stays valid after trimming.
 */
#include "module.h"

#include <cstdint>

namespace vhub {

namespace {
const size_t kLogKeep = 16 * 1024;
}

Module::Module(ModuleKind kind, ModuleIdentity identity)
    : kind_(kind), identity_(std::move(identity)) {}

Function &Module::add(std::unique_ptr<Function> function) {
    // Must come before the move, which leaves the pointer empty. The returned reference survives
    // later additions, since the vector holds pointers and not the functions themselves.
    function->attach(this);
    functions_.push_back(std::move(function));
    return *functions_.back();
}

Function *Module::function(const std::string &id) const {
    for (const auto &f : functions_)
        if (f->id() == id) return f.get();
    return nullptr;
}

JsonValue Module::moduleJson(int64_t now) const {
    JsonValue m = JsonValue::object();
    m.add("productName", identity_.productName);
    m.add("serialNumber", identity_.serial);
    m.add("logicalName", logicalName_);
    m.add("productId", identity_.productId);
    m.add("productRelease", identity_.productRelease);
    m.add("firmwareRelease", identity_.firmwareRelease);
    m.add("persistentSettings", persistentSettings_);
    m.add("luminosity", luminosity_);
    m.add("beacon", beacon_);
    m.add("upTime", (long long)upTime(now));
    m.add("usbCurrent", kind_ == ModuleKind::TinyScreen ? 42 : 27);
    // Rounds up to whole seconds, so 1 ms left still reads 1. A reboot 3000 ms overdue gives -2,
    // which the next line turns into 0.
    long long countdown = rebootDue_ ? (rebootDue_ - now + 999) / 1000 : 0;
    m.add("rebootCountdown", countdown < 0 ? 0 : countdown);
    m.add("userVar", userVar_);
    return m;
}

JsonValue Module::document(int64_t now) const {
    JsonValue doc = JsonValue::object();
    doc.add("module", moduleJson(now));
    for (const auto &f : functions_) doc.add(f->id(), f->toJson(now));
    return doc;
}

int Module::writeModule(const std::string &attribute, const std::string &value, int64_t now,
                        std::string &error) {
    long long n = 0;
    bool numeric = parseIntValue(value, n);
    if (attribute == "logicalName") {
        if (!validLogicalName(value)) {
            error = "invalid logical name";
            return kWriteBad;
        }
        logicalName_ = value;
        settingsChanged();
        return kWriteOk;
    }
    // A value that is not a number or is out of range skips its branch and falls through to the
    // name checks at the end, which choose the error.
    if (attribute == "luminosity" && numeric && n >= 0 && n <= 100) {
        luminosity_ = (int)n;
        settingsChanged();
        return kWriteOk;
    }
    if (attribute == "beacon" && numeric && (n == 0 || n == 1)) {
        beacon_ = (int)n;
        return kWriteOk;
    }
    if (attribute == "userVar" && numeric && n >= INT32_MIN && n <= INT32_MAX) {
        userVar_ = (int)n;
        return kWriteOk;
    }
    if (attribute == "persistentSettings" && numeric && n >= 0 && n <= 2) {
        // Saving leaves the state at 1 and reverting leaves it at 0; writing 2 only marks the
        // settings as changed.
        if (n == 1) saveSettings();
        if (n == 0) revertSettings();
        if (n == 2) persistentSettings_ = 2;
        return kWriteOk;
    }
    if (attribute == "rebootCountdown" && numeric && n >= -3600 && n <= 3600) {
        // A negative count asks for a reboot into the update mode, which this hub treats as
        // an ordinary reboot.
        long long seconds = n < 0 ? -n : n;
        rebootDue_ = seconds ? now + seconds * 1000 : 0;
        return kWriteOk;
    }
    static const char *const known[] = {"logicalName", "luminosity",         "beacon",
                                        "userVar",     "persistentSettings", "rebootCountdown"};
    for (const char *k : known)
        if (attribute == k) {
            error = "invalid value";
            return kWriteBad;
        }
    // Whatever moduleJson shows but no branch above accepts, such as serialNumber, is reported as
    // read-only.
    if (moduleJson(now).find(attribute)) {
        error = "read-only attribute";
        return kWriteBad;
    }
    error = "unknown attribute";
    return kWriteUnknown;
}

void Module::saveSettings() {
    savedLogicalName_ = logicalName_;
    savedLuminosity_ = luminosity_;
    for (auto &f : functions_) f->saveSettings();
    persistentSettings_ = 1;
    ++saveCount_;
}

void Module::revertSettings() {
    logicalName_ = savedLogicalName_;
    luminosity_ = savedLuminosity_;
    for (auto &f : functions_) f->restoreSettings();
    persistentSettings_ = 0;
}

// The beacon and userVar_ are cleared here, while revertSettings leaves them alone. The log text
// and saveCount_ carry over.
void Module::powerOn(int64_t now) {
    powered_ = true;
    poweredAt_ = now;
    rebootDue_ = 0;
    beacon_ = 0;
    userVar_ = 0;
    logicalName_ = savedLogicalName_;
    luminosity_ = savedLuminosity_;
    persistentSettings_ = 0;
    for (auto &f : functions_) f->powerOn(now);
    log("power on");
}

void Module::log(const std::string &line) {
    logText_ += line;
    logText_ += '\n';
    if (logText_.size() > kLogKeep) {
        // Cuts just after a line feed so that the kept text starts with a whole line: at 16400
        // bytes the search begins at offset 16.
        size_t cut = logText_.find('\n', logText_.size() - kLogKeep);
        if (cut != std::string::npos) {
            logText_.erase(0, cut + 1);
            logBase_ += cut + 1;
        }
    }
}

std::string Module::logSince(uint64_t position, uint64_t &next) const {
    next = logBase_ + logText_.size();
    if (position >= next) return "";
    // A reader that fell behind the trimmed part continues from the oldest byte kept.
    if (position < logBase_) position = logBase_;
    return logText_.substr(position - logBase_);
}

} // namespace vhub
