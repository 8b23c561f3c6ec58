/*
 * Keeps a device's module attributes as cached fields, filled from a parsed JSON node by
 * parseAttributes, and writes settings back as attribute text. Getters go through two templates
 * that first load under lock and then copy the field under fieldsLock; where both are held, lock
 * is taken first. User callbacks are also stored under fieldsLock, but they are copied out and
 * called after it is released. Lookup by name goes through the shared function cache, so find,
 * first and next all end in the same place.
 */
#include "objects/tarnmodule.h"

#include "core/tarnapi.h"
#include "core/tarnhash.h"
#include "objects/tarnapi.h"
#include "objects/tarncore_requests.h"

namespace {

const std::string kModuleSuffix = ".module";

// Asks the core for the serial number and, if wanted, the function id behind a descriptor. An
// empty result means the call failed, and functionId is then left untouched.
std::string serialOfDescriptor(int32_t descriptor, std::string *functionId = nullptr) {
    char serial[TARN_SERIAL_SIZE] = "";
    char id[TARN_NAME_SIZE] = "";
    char errmsg[TARN_ERRMSG_SIZE] = "";
    if (tarnapiDescribeFunction(descriptor, nullptr, serial, id, nullptr, nullptr, nullptr,
                                errmsg) < 0)
        return "";
    if (functionId) *functionId = id;
    return serial;
}

} // namespace

TarnModule::TarnModule(const std::string &name) : TarnFunction("Module", name) {}

TarnModule::~TarnModule() = default;

TarnModule *TarnModule::find(const std::string &name) {
    std::string moduleName = name;
    size_t suffix = moduleName.find(kModuleSuffix);
    if (suffix == std::string::npos || suffix + kModuleSuffix.size() != moduleName.size())
        moduleName += kModuleSuffix;
    // The cast holds only as long as every object cached under the class name Module is a
    // TarnModule, as the factory here makes it.
    return static_cast<TarnModule *>(findInCache("Module", moduleName, [&] {
        return std::unique_ptr<TarnFunction>(new TarnModule(moduleName));
    }));
}

// Returns null when the listing fails, when it is empty, or when the first module can't be
// described.
TarnModule *TarnModule::first() {
    std::string errmsg;
    std::vector<int32_t> modules;
    if (TarnAPI::listFunctionsOfClass("Module", 0, modules, errmsg) <= 0) return nullptr;
    std::string functionId;
    std::string serialNumber = serialOfDescriptor(modules.front(), &functionId);
    if (serialNumber.empty()) return nullptr;
    return find(serialNumber + "." + functionId);
}

TarnModule *TarnModule::next() {
    std::string hardwareId = nextHardwareId();
    return hardwareId.empty() ? nullptr : find(hardwareId);
}

// A key missing from the node leaves its field at the previous value. A member of the wrong kind
// makes the typed lookup throw, and fields already read by then keep their new values. The inner
// block releases fieldsLock before the base class parses its own part.
void TarnModule::parseAttributes(const TarnJSONObject &node) {
    {
        std::lock_guard<std::recursive_mutex> guard(fieldsLock);
        auto text = [&](const char *key, std::string &field) {
            if (node.hasMember(key)) field = node.getStringMember(key);
        };
        auto number = [&](const char *key, int32_t &field) {
            if (node.hasMember(key)) field = node.getIntMember(key);
        };
        text("productName", productNameField);
        text("serialNumber", serialNumberField);
        number("productId", productIdField);
        number("productRelease", productReleaseField);
        text("firmwareRelease", firmwareReleaseField);
        number("persistentSettings", persistentSettingsField);
        number("luminosity", luminosityField);
        number("beacon", beaconField);
        if (node.hasMember("upTime")) upTimeField = node.getLongMember("upTime");
        number("usbCurrent", usbCurrentField);
        number("rebootCountdown", rebootCountdownField);
        number("userVar", userVarField);
    }
    TarnFunction::parseAttributes(node);
}

// Fills in just three fields, so the cache gets no lifetime beyond the current tick.
void TarnModule::preset(const std::string &serialNumber, const std::string &name, int32_t id) {
    {
        std::lock_guard<std::recursive_mutex> guard(fieldsLock);
        serialNumberField = serialNumber;
        productNameField = name;
        productIdField = id;
    }
    cacheExpiration = TarnAPI::tickCount();
}

// The field comes in by reference on purpose: it is read only after loadIfStale has had its chance
// to refresh it, where a copy would hold the value from before the load. When loading fails the
// caller gets invalid, not the old value.
template <typename T> T TarnModule::changing(const T &field, const T &invalid) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!loadIfStale()) return invalid;
    std::lock_guard<std::recursive_mutex> fields(fieldsLock);
    return field;
}

// Like changing, but it loads only if nothing was ever loaded. It therefore suits attributes that
// stay the same for the life of the device, such as its serial number.
template <typename T> T TarnModule::constant(const T &field, const T &invalid) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!loadIfNeverLoaded()) return invalid;
    std::lock_guard<std::recursive_mutex> fields(fieldsLock);
    return field;
}

std::string TarnModule::productName() {
    // T is deduced from both arguments, so the invalid value must be a std::string like the field.
    return constant(productNameField, std::string(TARN_INVALID_STRING));
}

std::string TarnModule::serialNumber() {
    return constant(serialNumberField, std::string(TARN_INVALID_STRING));
}

int32_t TarnModule::productId() {
    return constant(productIdField, PRODUCTID_INVALID);
}

int32_t TarnModule::productRelease() {
    return constant(productReleaseField, PRODUCTRELEASE_INVALID);
}

std::string TarnModule::firmwareRelease() {
    // Read through changing, unlike the product name, because an update can replace the firmware
    // while this object lives.
    return changing(firmwareReleaseField, std::string(TARN_INVALID_STRING));
}

int32_t TarnModule::persistentSettings() {
    return changing(persistentSettingsField, PERSISTENTSETTINGS_INVALID);
}

int32_t TarnModule::luminosity() {
    return changing(luminosityField, LUMINOSITY_INVALID);
}

int32_t TarnModule::beacon() {
    return changing(beaconField, BEACON_INVALID);
}

int64_t TarnModule::upTime() {
    return changing(upTimeField, UPTIME_INVALID);
}

int32_t TarnModule::usbCurrent() {
    return changing(usbCurrentField, USBCURRENT_INVALID);
}

int32_t TarnModule::rebootCountdown() {
    return changing(rebootCountdownField, REBOOTCOUNTDOWN_INVALID);
}

int32_t TarnModule::userVar() {
    return changing(userVarField, USERVAR_INVALID);
}

std::string TarnModule::serial() {
    return serialNumber();
}

std::string TarnModule::moduleHardwareId() {
    return serial() + kModuleSuffix;
}

// Asks the core instead of the cached attributes. An unresolved function gets one more try after
// the device list is updated. The result is the logical name of the module if it has one,
// otherwise the serial number; only a failure to find the device gives TARN_INVALID_STRING.
std::string TarnModule::displayName() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::string errmsg;
    int32_t descriptor = TarnAPI::resolveFunction(className, func, errmsg);
    if (descriptor < 0) {
        std::string ignored;
        if (tarnCoreRequests().updateDeviceList(true, ignored) < 0) return TARN_INVALID_STRING;
        descriptor = TarnAPI::resolveFunction(className, func, errmsg);
        if (descriptor < 0) return TARN_INVALID_STRING;
    }
    fundescr = descriptor;
    std::string serialNumber = serialOfDescriptor(descriptor);
    if (serialNumber.empty()) return TARN_INVALID_STRING;
    // The function may be resolved through any name, so the module is looked up again by serial
    // number to get the logical name of the device.
    int32_t module = TarnAPI::resolveFunction("Module", serialNumber, errmsg);
    if (module >= 0) {
        char logical[TARN_NAME_SIZE] = "";
        char message[TARN_ERRMSG_SIZE] = "";
        if (tarnapiDescribeFunction(module, nullptr, nullptr, nullptr, nullptr, logical, nullptr,
                                    message) == 0 &&
            logical[0])
            return logical;
    }
    return serialNumber;
}

std::string TarnModule::productNameAndRevision() {
    std::string name = productName();
    int32_t release = productRelease();
    // Adding 64 turns the release into a letter: 2 gives 66, which is B, and 3 gives C. Release 1
    // gets no suffix.
    if (release > 1) return formatString("%s rev. %c", name.c_str(), release + 64);
    return name;
}

// Holds lock for the whole write, so it cannot interleave with a getter that is loading.
int32_t TarnModule::writeSetting(const std::string &attribute, const std::string &value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return writeAttribute(attribute, value);
}

// Saving, reverting and marking as changed all write the same attribute and differ only in the
// value.
int32_t TarnModule::saveSettings() {
    return writeSetting("persistentSettings", "1");
}

int32_t TarnModule::revertSettings() {
    return writeSetting("persistentSettings", "0");
}

int32_t TarnModule::markSettingsChanged() {
    return writeSetting("persistentSettings", "2");
}

int32_t TarnModule::reboot(int32_t seconds) {
    return writeSetting("rebootCountdown", formatString("%d", seconds));
}

int32_t TarnModule::rebootForUpdate(int32_t seconds) {
    // The sign tells the two kinds of reboot apart: 5 seconds is written as -5 here and as 5 by
    // reboot.
    return writeSetting("rebootCountdown", formatString("%d", -seconds));
}

// The callback is copied so that it runs without fieldsLock held and can itself replace the
// callback. Without one, the value goes to the base class.
void TarnModule::deliverValue(const std::string &value) {
    ModuleValueCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(fieldsLock);
        callback = moduleValueCallback;
    }
    if (callback)
        callback(this, value);
    else
        TarnFunction::deliverValue(value);
}

// An empty callback stops the watching first and then clears the field. Otherwise watching starts,
// the callback is stored, and a device that is online has its last known value delivered at once.
// The result is 0 even when the device is offline.
int32_t TarnModule::setModuleValueCallback(ModuleValueCallback callback) {
    if (!callback) {
        unwatchValues();
        std::lock_guard<std::recursive_mutex> guard(fieldsLock);
        moduleValueCallback = nullptr;
        return 0;
    }
    isOnline();
    watchValues();
    {
        std::lock_guard<std::recursive_mutex> guard(fieldsLock);
        moduleValueCallback = std::move(callback);
    }
    if (isOnline()) {
        std::string value;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            // Copied under lock and delivered after its release, so the user's callback does not
            // run inside it.
            value = cachedAdvertisedValue;
        }
        if (!value.empty()) deliverValue(value);
    }
    return 0;
}

void TarnModule::setDeviceLogWatch(const std::string &serialNumber, bool on) {
    tarnStrRef ref = tarnDictPut(serialNumber.c_str(), -1, 0);
    // No request is sent for a serial number that has no device index.
    if (ref == TARN_INVALID_REF || tarnWpDeviceIndex(ref) < 0) return;
    tarnCoreRequests().startStopDeviceLog(serialNumber, on);
}

int32_t TarnModule::setLogCallback(LogCallback callback) {
    std::string serialNumber = serial();
    // Checked before anything is stored, so a failed call leaves the previous callback in place.
    if (serialNumber == TARN_INVALID_STRING) return TARN_DEVICE_NOT_FOUND;
    // Must be read before the move below, which leaves callback in an unspecified state.
    bool on = static_cast<bool>(callback);
    {
        std::lock_guard<std::recursive_mutex> guard(fieldsLock);
        logCallback = std::move(callback);
    }
    // Comes after the callback is stored, so that the first log lines already find a receiver.
    setDeviceLogWatch(serialNumber, on);
    return 0;
}

TarnModule::LogCallback TarnModule::logCallbackOf() {
    std::lock_guard<std::recursive_mutex> guard(fieldsLock);
    return logCallback;
}

int32_t TarnModule::setConfigChangeCallback(ConfigChangeCallback callback) {
    if (callback) {
        // The result is ignored: the callback is registered even when the device is not connected.
        isOnline();
        TarnAPI::addModuleCallback(this);
    } else {
        TarnAPI::removeModuleCallback(this);
    }
    std::lock_guard<std::recursive_mutex> guard(fieldsLock);
    configChangeCallback = std::move(callback);
    return 0;
}

void TarnModule::deliverConfigChange() {
    ConfigChangeCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(fieldsLock);
        callback = configChangeCallback;
    }
    if (callback) callback(this);
}

int32_t TarnModule::setBeaconCallback(BeaconCallback callback) {
    if (callback) {
        isOnline();
        TarnAPI::addModuleCallback(this);
    } else {
        TarnAPI::removeModuleCallback(this);
    }
    std::lock_guard<std::recursive_mutex> guard(fieldsLock);
    beaconCallback = std::move(callback);
    return 0;
}

void TarnModule::deliverBeacon(int32_t beaconState) {
    // Copied and called outside fieldsLock, as in deliverConfigChange; without a callback the
    // beacon change is dropped.
    BeaconCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(fieldsLock);
        callback = beaconCallback;
    }
    if (callback) callback(this, beaconState);
}

std::string TarnModule::download(const std::string &path) {
    return TarnFunction::download(path);
}

std::string TarnModule::icon2d() {
    return download("icon2d.png");
}

std::string TarnModule::lastLogs() {
    return download("logs.txt");
}

int32_t TarnModule::log(const std::string &text) {
    // Any negative result of upload becomes TARN_IO_ERROR, so its own error code does not reach
    // the caller.
    return upload("logs.txt", text) < 0 ? TARN_IO_ERROR : 0;
}
