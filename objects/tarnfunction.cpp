/*
 * Ties a class and a name given by the application to a function on a device, and reads and writes
 * that function's attributes. Reads such as logicalName call loadIfStale, which on expiry runs
 * loadAttributes: it resolves the name, takes the device's description from TarnDeviceCache and
 * hands this function's node to parseAttributes and afterParse. Writes go through writeAttribute,
 * which sends a request and then marks the values stale. Failed loads and writes end in
 * raiseError, which records the error and throws unless exceptions are disabled. The recursive
 * lock guards the cached attributes; errorLock guards only the last error.
 */
#include "objects/tarnfunction.h"

#include "core/tarnapi.h"
#include "objects/tarnapi_state.h"
#include "objects/tarncore_requests.h"
#include "objects/tarndevice_cache.h"
#include "objects/tarnmodule.h"

// Stands in for a string that could not be read when exceptions are disabled. It is also the
// starting value of the cached attributes, so it is what a getter returns if the device's node
// lacks the member.
const char *const TARN_INVALID_STRING = "!INVALID!";

namespace {

uint64_t now() {
    return TarnAPI::tickCount();
}

struct FunctionNames {
    tarnDeviceDescriptor device = -1;
    char serial[TARN_SERIAL_SIZE] = "";
    char functionId[TARN_NAME_SIZE] = "";
    char baseClass[TARN_NAME_SIZE] = "";
    char logicalName[TARN_NAME_SIZE] = "";
};

// errmsg is written on failure only, so an earlier message survives a success. Callers must test
// the return code, not the text.
int32_t describe(int32_t descriptor, FunctionNames &names, std::string &errmsg) {
    char message[TARN_ERRMSG_SIZE] = "";
    int32_t rc = tarnapiDescribeFunction(descriptor, &names.device, names.serial, names.functionId,
                                         names.baseClass, names.logicalName, nullptr, message);
    if (rc < 0) errmsg = message;
    return rc;
}

} // namespace

TarnFunction::TarnFunction(std::string functionClass, std::string name)
    : className(std::move(functionClass)), func(std::move(name)),
      cachedLogicalName(TARN_INVALID_STRING), cachedAdvertisedValue(TARN_INVALID_STRING) {}

TarnFunction::~TarnFunction() = default;

// The key joins class and name, as in "Relay_lamp", so the same name under two classes gives two
// objects. registryLock is held while create runs, which keeps two threads from making the same
// object; the cache owns the result.
TarnFunction *
TarnFunction::findInCache(const std::string &functionClass, const std::string &name,
                          const std::function<std::unique_ptr<TarnFunction>()> &create) {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::recursive_mutex> guard(state.registryLock);
    std::unique_ptr<TarnFunction> &slot = state.functionCache[functionClass + "_" + name];
    if (!slot) slot = create();
    return slot.get();
}

TarnFunction *TarnFunction::find(const std::string &name) {
    return findInCache("Function", name, [&] {
        return std::unique_ptr<TarnFunction>(new TarnFunction("Function", name));
    });
}

// Takes errorLock alone, so asking for the last error does not wait for a load that is holding
// lock.
int32_t TarnFunction::getLastErrorType() const {
    std::lock_guard<std::mutex> guard(errorLock);
    return lastErrorType;
}

std::string TarnFunction::getLastErrorMsg() const {
    std::lock_guard<std::mutex> guard(errorLock);
    return lastErrorMsg;
}

// Returns what the last loadAttributes stored and does not contact the device.
std::string TarnFunction::hardwareId() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return cachedHwId;
}

// The error is stored and errorLock released before the throw, so a handler can call
// getLastErrorMsg. With exceptions disabled this returns normally, and the caller must still
// return its own failure value.
void TarnFunction::raiseError(int32_t code, const std::string &message) {
    {
        std::lock_guard<std::mutex> guard(errorLock);
        lastErrorType = code;
        lastErrorMsg = message;
    }
    if (!TarnAPI::exceptionsDisabled()) throw TarnAPI_Exception(code, message);
}

// A name the core does not know may belong to a device that is not listed yet, so the device list
// is updated once and the name tried once more. If the update itself fails, its message replaces
// the first one. fundescr changes on success only.
int32_t TarnFunction::resolveWithRetry(std::string &errmsg) {
    int32_t descriptor = TarnAPI::resolveFunction(className, func, errmsg);
    if (descriptor < 0) {
        std::string updateMessage;
        int32_t rc = tarnCoreRequests().updateDeviceList(true, updateMessage);
        if (rc < 0) {
            errmsg = updateMessage;
            return rc;
        }
        descriptor = TarnAPI::resolveFunction(className, func, errmsg);
        if (descriptor < 0) return descriptor;
    }
    fundescr = descriptor;
    return descriptor;
}

int32_t TarnFunction::resolveDevice(TarnDeviceCache *&cache, std::string &errmsg) {
    int32_t descriptor = resolveWithRetry(errmsg);
    if (descriptor < 0) return descriptor;
    FunctionNames names;
    int32_t rc = describe(descriptor, names, errmsg);
    if (rc < 0) return rc;
    cache = TarnDeviceCache::cacheForDevice(names.device);
    return 0;
}

// Refills the cached attributes whether or not they are still fresh. The name is resolved anew
// each time, so a function that has moved to another device is followed there.
int32_t TarnFunction::loadAttributes(uint64_t validityMs) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::string errmsg;
    TarnDeviceCache *cache = nullptr;
    int32_t rc = resolveDevice(cache, errmsg);
    if (rc < 0) {
        raiseError(rc, errmsg);
        return rc;
    }
    std::unique_ptr<TarnJSONObject> document;
    rc = cache->deviceDescription(document, errmsg);
    if (rc < 0) {
        raiseError(rc, errmsg);
        return rc;
    }
    FunctionNames names;
    // Read after deviceDescription, which may have updated the device list; resolveDevice hands
    // back only the cache, not the names.
    rc = describe(fundescr, names, errmsg);
    if (rc < 0) {
        raiseError(rc, errmsg);
        return rc;
    }
    cacheExpiration = now() + validityMs;
    cachedSerial = names.serial;
    cachedFunId = names.functionId;
    cachedHwId = cachedSerial + "." + cachedFunId;
    const TarnJSONObject *node = nullptr;
    // The document's members are keyed by function id, so the resolved id is used here, not the
    // name the application gave. The type is tested before the unchecked cast.
    auto member = document->members.find(cachedFunId);
    if (member != document->members.end() && member->second->type == JSON_OBJECT)
        node = static_cast<const TarnJSONObject *>(member->second.get());
    if (!node) {
        raiseError(TARN_IO_ERROR, "unexpected JSON structure: missing function " + cachedFunId);
        return TARN_IO_ERROR;
    }
    try {
        parseAttributes(*node);
        afterParse();
    } catch (const TarnAPI_Exception &e) {
        // A member of an unexpected kind: reported like every other load failure.
        raiseError(e.errorCode, e.what());
        return e.errorCode;
    }
    return 0;
}

// Returns false only when a load failed with exceptions disabled; otherwise raiseError has already
// thrown. The callers here hold lock.
bool TarnFunction::loadIfStale() {
    if (now() < cacheExpiration) return true;
    return loadAttributes(TarnAPI::context().cacheValidityMs) == 0;
}

// An expiration of 0 means no load has taken place. Attributes that have merely expired are
// accepted as they are.
bool TarnFunction::loadIfNeverLoaded() {
    if (cacheExpiration != 0) return true;
    return loadAttributes(TarnAPI::context().cacheValidityMs) == 0;
}

// A member missing from the node leaves the earlier cached value untouched.
void TarnFunction::parseAttributes(const TarnJSONObject &node) {
    if (node.hasMember("logicalName")) cachedLogicalName = node.getStringMember("logicalName");
    if (node.hasMember("advertisedValue"))
        cachedAdvertisedValue = node.getStringMember("advertisedValue");
}

int32_t TarnFunction::afterParse() {
    return 0;
}

std::string TarnFunction::logicalName() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!loadIfStale()) return TARN_INVALID_STRING;
    return cachedLogicalName;
}

std::string TarnFunction::advertisedValue() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!loadIfStale()) return TARN_INVALID_STRING;
    return cachedAdvertisedValue;
}

int32_t TarnFunction::setAdvertisedValue(const std::string &value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return writeAttribute("advertisedValue", value);
}

int32_t TarnFunction::silenceNotifications() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return writeAttribute("advertisedValue", std::string("SILENT"));
}

int32_t TarnFunction::resumeNotifications() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return writeAttribute("advertisedValue", std::string());
}

// For function id "relay1", attribute "state" and value "1" the request is "GET
// /api/relay1/state?state=1&. \r\n\r\n". A missing value leaves out the question mark part. The
// value is URL-encoded so that a space or an ampersand in it cannot break up the request line.
int32_t TarnFunction::buildSetRequest(const std::string &attribute,
                                      const std::optional<std::string> &value, std::string &request,
                                      std::string &errmsg) {
    int32_t descriptor = resolveWithRetry(errmsg);
    if (descriptor < 0) return descriptor;
    FunctionNames names;
    int32_t rc = describe(descriptor, names, errmsg);
    if (rc < 0) return rc;
    request = "GET /api/" + std::string(names.functionId) + "/";
    if (!attribute.empty()) {
        request += attribute;
        if (value) request += "?" + attribute + "=" + urlEncodeValue(*value);
    }
    request += "&. \r\n\r\n";
    return 0;
}

// Wraps the text in an optional, so this overload always sends a value.
int32_t TarnFunction::writeAttribute(const std::string &attribute, const std::string &value) {
    return writeAttribute(attribute, std::optional<std::string>(value));
}

int32_t TarnFunction::writeAttribute(const std::string &attribute,
                                     const std::optional<std::string> &value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::string request, errmsg;
    int32_t rc = buildSetRequest(attribute, value, request, errmsg);
    if (rc < 0) {
        raiseError(rc, errmsg);
        return rc;
    }
    TarnDeviceCache *cache = nullptr;
    rc = resolveDevice(cache, errmsg);
    if (rc < 0) {
        raiseError(rc, errmsg);
        return rc;
    }
    rc = cache->requestAsync(request, errmsg);
    if (rc < 0) {
        // A failed send may come from an outdated device list, so the list is updated and the same
        // request sent once more; a second failure is reported.
        std::string updateMessage;
        int32_t updated = tarnCoreRequests().updateDeviceList(true, updateMessage);
        if (updated < 0) {
            raiseError(updated, updateMessage);
            return updated;
        }
        rc = cache->requestAsync(request, errmsg);
        if (rc < 0) {
            raiseError(rc, errmsg);
            return rc;
        }
    }
    // requestAsync has made the shared document stale, and this does the same for the attributes
    // copied from it; both are needed for the next getter to see the new value. A 0 is kept, so
    // that loadIfNeverLoaded still loads.
    if (cacheExpiration != 0) cacheExpiration = now();
    return 0;
}

int32_t TarnFunction::setValueCallback(ValueCallback callback) {
    if (callback) {
        // The result is ignored on purpose: the call loads the attributes if the device can be
        // reached, but a callback is registered for an absent device too.
        isOnline();
        TarnAPI::addValueCallbackFunction(this);
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            valueCallback = std::move(callback);
        }
        // The value already known is delivered at once, on the calling thread, so the application
        // need not wait for a change. It is copied out first so that this method does not hold
        // lock during the callback.
        if (isOnline()) {
            std::string value;
            {
                std::lock_guard<std::recursive_mutex> guard(lock);
                value = cachedAdvertisedValue;
            }
            if (!value.empty()) deliverValue(value);
        }
    } else {
        TarnAPI::removeValueCallbackFunction(this);
        std::lock_guard<std::recursive_mutex> guard(lock);
        valueCallback = nullptr;
    }
    return 0;
}

// Calls a copy of the callback after letting go of its own hold on lock, so the callback may use
// this object or replace itself while running.
void TarnFunction::deliverValue(const std::string &value) {
    ValueCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        callback = valueCallback;
    }
    if (callback) callback(this, value);
}

void TarnFunction::watchValues() {
    TarnAPI::addValueCallbackFunction(this);
}

void TarnFunction::unwatchValues() {
    TarnAPI::removeValueCallbackFunction(this);
}

// Fresh attributes count as online without asking the device. Otherwise the device is tried first
// through calls that return their errors rather than pass them to raiseError, so an unreachable
// device does not overwrite the last error. The handler is needed because a description that
// cannot be parsed may throw.
bool TarnFunction::isOnline() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (now() < cacheExpiration) return true;
    try {
        std::string errmsg;
        TarnDeviceCache *cache = nullptr;
        if (resolveDevice(cache, errmsg) < 0) return false;
        std::unique_ptr<TarnJSONObject> document;
        if (cache->deviceDescription(document, errmsg) < 0) return false;
        return loadAttributes(TarnAPI::context().cacheValidityMs) == 0;
    } catch (const TarnAPI_Exception &) {
        return false;
    }
}

// Expires both the device's shared document and this object's attributes; with only the latter, a
// reload could copy the same old document. The cached values themselves stay.
void TarnFunction::invalidateCache() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::string errmsg;
    TarnDeviceCache *cache = nullptr;
    if (resolveDevice(cache, errmsg) == 0) cache->expire();
    if (cacheExpiration != 0) cacheExpiration = now();
}

// Resolves without updating the device list. When that fails it returns a module under a made-up
// name, "module_of_Relay_lamp" for class Relay and name lamp, so that callers still have an object
// to ask.
TarnModule *TarnFunction::ownerModule() {
    std::string errmsg;
    int32_t descriptor = TarnAPI::resolveFunction(className, func, errmsg);
    FunctionNames names;
    if (descriptor >= 0 && describe(descriptor, names, errmsg) == 0)
        return TarnModule::find(std::string(names.serial) + ".module");
    return TarnModule::find("module_of_" + className + "_" + func);
}

std::string TarnFunction::serial() {
    return ownerModule()->serialNumber();
}

std::string TarnFunction::functionId() {
    std::string errmsg;
    int32_t descriptor = resolveWithRetry(errmsg);
    FunctionNames names;
    if (descriptor >= 0) descriptor = describe(descriptor, names, errmsg);
    if (descriptor < 0) {
        raiseError(descriptor, errmsg);
        return TARN_INVALID_STRING;
    }
    return names.functionId;
}

// Asks for the functions of this class that follow the current one and takes the first. An empty
// string means either the end of the list or a failure, and this method records no error for the
// latter.
std::string TarnFunction::nextHardwareId() {
    std::string errmsg;
    int32_t descriptor = resolveWithRetry(errmsg);
    if (descriptor < 0) return "";
    std::vector<int32_t> following;
    if (TarnAPI::listFunctionsOfClass(className, descriptor, following, errmsg) <= 0) return "";
    FunctionNames names;
    if (describe(following.front(), names, errmsg) < 0) return "";
    return std::string(names.serial) + "." + names.functionId;
}

// Prefers logical names and falls back on each side separately. With serial "SER1" and id "relay1"
// the result is "SER1.relay1"; with the function named "lamp" and the module "house" it is
// "house.lamp". A failed module lookup is no error, as the serial number then serves.
std::string TarnFunction::displayName() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::string errmsg;
    int32_t descriptor = resolveWithRetry(errmsg);
    FunctionNames names;
    if (descriptor >= 0) descriptor = describe(descriptor, names, errmsg);
    if (descriptor < 0) {
        raiseError(TARN_DEVICE_NOT_FOUND, errmsg);
        return TARN_INVALID_STRING;
    }
    std::string part = names.logicalName[0] ? names.logicalName : names.functionId;
    std::string ignored;
    int32_t module = TarnAPI::resolveFunction("Module", names.serial, ignored);
    FunctionNames moduleNames;
    if (module >= 0 && describe(module, moduleNames, ignored) == 0 && moduleNames.logicalName[0])
        return std::string(moduleNames.logicalName) + "." + part;
    return std::string(names.serial) + "." + part;
}

// Answers true whenever the question cannot be settled: the serial number is unavailable, the API
// is not initialized or the module is unknown. Only for a known module does the hub's answer
// decide.
bool TarnFunction::isWriteProtected() {
    std::string serialNumber;
    try {
        serialNumber = serial();
    } catch (const TarnAPI_Exception &) {
        return true;
    }
    if (serialNumber == TARN_INVALID_STRING || !TarnAPI::isInitialized()) return true;
    std::string errmsg;
    if (TarnAPI::resolveFunction("Module", serialNumber, errmsg) < 0) return true;
    return tarnCoreRequests().hubRefusesWrites(serialNumber);
}

std::string TarnFunction::fetchAttribute(const std::string &attribute) {
    // For id "relay1" and attribute "state" the path is "api/relay1/state". The string returned by
    // functionId lives until the end of the full expression, so its c_str stays valid while
    // formatString runs.
    return download(formatString("api/%s/%s", functionId().c_str(), attribute.c_str()));
}
