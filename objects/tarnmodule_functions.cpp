// The functions a module carries, and the devices a hub module leads to.
#include "objects/tarnmodule.h"

#include "core/tarnapi.h"
#include "objects/tarnapi.h"
#include "objects/tarncore_requests.h"
#include "objects/tarndevice_cache.h"

// Copies the device's function descriptors out of its cache entry, asking the API for them only
// while the cached list is empty. countFunctions calls this directly, and the lookups by index
// come here through functionAt. A negative result has already been passed to raiseError, so
// callers only need to turn it into their own failure value.
int32_t TarnModule::functionList(std::vector<int32_t> &list) {
    std::string errmsg;
    TarnDeviceCache *cache = nullptr;
    int32_t rc = resolveDevice(cache, errmsg);
    if (rc < 0) {
        raiseError(rc, errmsg);
        return rc;
    }
    {
        // Held across the listing call as well, so a second thread waits and then finds the list
        // filled instead of fetching it again.
        std::lock_guard<std::recursive_mutex> guard(cache->lock);
        if (cache->functions.empty()) {
            std::vector<int32_t> found;
            rc = TarnAPI::listFunctionsOfDevice(cache->devdescr, found, errmsg);
            // Stored only on success: a failed listing leaves the cache empty, and the next call
            // asks again.
            if (rc >= 0) cache->functions = found;
        }
        // The caller gets a copy and can index it after the cache lock is released.
        list = cache->functions;
    }
    if (rc < 0) {
        raiseError(rc, errmsg);
        return rc;
    }
    return 0;
}

// Fills info for the function at a zero-based position in the list. With three functions, 0 to 2
// are accepted and 3 is refused. On failure info stays untouched and the error has been raised.
bool TarnModule::functionAt(int32_t index, FunctionInfo &info) {
    std::vector<int32_t> list;
    if (functionList(list) < 0) return false;
    if (index < 0 || static_cast<size_t>(index) >= list.size()) {
        raiseError(TARN_INVALID_ARGUMENT, "Function index out of range");
        return false;
    }
    char serialNumber[TARN_SERIAL_SIZE] = "", functionId[TARN_NAME_SIZE] = "",
         baseClass[TARN_NAME_SIZE] = "", logical[TARN_NAME_SIZE] = "", value[TARN_VALUE_SIZE] = "",
         errmsg[TARN_ERRMSG_SIZE] = "";
    int32_t rc = tarnapiDescribeFunction(list[static_cast<size_t>(index)], nullptr, serialNumber,
                                         functionId, baseClass, logical, value, errmsg);
    if (rc < 0) {
        raiseError(rc, errmsg);
        return false;
    }
    info = {serialNumber, functionId, baseClass};
    return true;
}

// A negative result is an error code, not a count.
int32_t TarnModule::countFunctions() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::vector<int32_t> list;
    int32_t rc = functionList(list);
    return rc < 0 ? rc : static_cast<int32_t>(list.size());
}

std::string TarnModule::functionIdAt(int32_t index) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    FunctionInfo info;
    return functionAt(index, info) ? info.functionId : TARN_INVALID_STRING;
}

std::string TarnModule::functionBaseTypeAt(int32_t index) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    FunctionInfo info;
    return functionAt(index, info) ? info.baseClass : TARN_INVALID_STRING;
}

// Derives the type from the function identifier: bit 0x20 of the first letter is cleared to make
// it a capital, and trailing characters up to '9' are cut. For example "relay12" becomes "Relay".
std::string TarnModule::functionTypeAt(int32_t index) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    FunctionInfo info;
    if (!functionAt(index, info)) return TARN_INVALID_STRING;
    std::string type = info.functionId;
    if (type.size() <= 1) return type.empty() || type[0] <= '9' ? std::string() : type;
    type[0] = static_cast<char>(type[0] & ~0x20);
    size_t length = type.size();
    while (length > 1 && static_cast<unsigned char>(type[length - 1]) <= '9') --length;
    type.resize(length);
    return type;
}

std::vector<std::string> TarnModule::subDevices() {
    std::vector<std::string> serials;
    std::string own;
    try {
        own = serial();
    } catch (const TarnAPI_Exception &) {
        // A device whose serial cannot be had is treated as leading to no others, so the caller
        // gets an empty list and no exception.
        return serials;
    }
    std::vector<char> buffer(1024);
    int needed = 0;
    char errmsg[TARN_ERRMSG_SIZE] = "";
    int length = tarnapiListHubDevices(own.c_str(), buffer.data(), static_cast<int>(buffer.size()),
                                       &needed, errmsg);
    // One byte of the buffer is kept for the terminator, so more than 1023 needed characters call
    // for a second try. If 1500 are needed, the new buffer holds 1501.
    if (length >= 0 && needed > static_cast<int>(buffer.size()) - 1) {
        buffer.assign(static_cast<size_t>(needed) + 1, '\0');
        length = tarnapiListHubDevices(own.c_str(), buffer.data(), static_cast<int>(buffer.size()),
                                       &needed, errmsg);
    }
    // Also stops an empty reply here, which the loop below would turn into one empty serial.
    if (length <= 0) return serials;
    std::string text(buffer.data(), static_cast<size_t>(length));
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // For the last entry comma is npos, and substr cuts the oversized count at the end of the
        // text.
        serials.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return serials;
}

// The serial of the device at the root of this one's path, or an empty text when that root is
// reached as "usb" or a lookup fails. If only the root's address cannot be had, its serial is
// still returned.
std::string TarnModule::parentHub() {
    std::string errmsg;
    TarnDeviceCache *cache = nullptr;
    if (resolveWithRetryQuiet(cache) < 0) return "";
    char root[TARN_SERIAL_SIZE] = "";
    char message[TARN_ERRMSG_SIZE] = "";
    int needed = 0;
    if (tarnapiDeviceSubPath(cache->devdescr, root, nullptr, 0, &needed, message) < 0) return "";
    std::string url;
    if (tarnCoreRequests().deviceUrl(root, url, errmsg) == 0 && url == "usb") return "";
    return root;
}

// Takes the serial from the function descriptor and asks for that device's address. A failure at
// any of the three steps gives an empty text without raising an error.
std::string TarnModule::url() {
    std::string errmsg, address;
    TarnDeviceCache *cache = nullptr;
    if (resolveWithRetryQuiet(cache) < 0) return "";
    char own[TARN_SERIAL_SIZE] = "";
    char ignored[TARN_ERRMSG_SIZE] = "";
    if (tarnapiDescribeFunction(fundescr, nullptr, own, nullptr, nullptr, nullptr, nullptr,
                                ignored) < 0)
        return "";
    if (tarnCoreRequests().deviceUrl(own, address, errmsg) < 0) return "";
    return address;
}

// The message ends in a local string and is dropped; parentHub and url only look at the sign of
// the code.
int32_t TarnModule::resolveWithRetryQuiet(TarnDeviceCache *&cache) {
    std::string errmsg;
    return resolveDevice(cache, errmsg);
}
