/*
 * Keeps one record per device descriptor and uses it to send requests to that device and to hold
 * its parsed api.json for a limited time. deviceDescription answers from the held document while
 * it is fresh; otherwise it fetches a reply with requestSync, locates the JSON body with
 * findDocument and parses it with the old document as reference. requestSync and requestAsync both
 * go through prepareRequest, which looks up the device path on first use. The record's mutex is
 * recursive because these methods lock it again while a caller in the same record already holds
 * it.
 */
#include "objects/tarndevice_cache.h"

#include "core/tarnapi.h"
#include "core/tarnjson.h"
#include "objects/tarnapi_exception.h"
#include "objects/tarnapi_state.h"
#include "objects/tarncore_requests.h"

#include <vector>

namespace {

uint64_t now() {
    return TarnAPI::tickCount();
}

// Where the JSON body of an api.json reply starts, or a message saying why it cannot be read.
bool findDocument(const std::string &reply, size_t &bodyStart, std::string &errmsg) {
    tarnJsonParser parser;
    tarnJsonInit(&parser, reply.data(), static_cast<int>(reply.size()), TARN_JSON_HTTP_START);
    if (tarnJsonNext(&parser) != TARN_JSON_TOKEN || parser.state != TARN_JSON_HTTP_CODE) {
        errmsg = "Failed to parse HTTP header";
        return false;
    }
    // The token is compared as text, so a reply with another status, even another 2xx, is refused
    // before its body is looked at.
    if (std::string(parser.token) != "200") {
        errmsg = std::string("Unexpected HTTP return code: ") + parser.token;
        return false;
    }
    if (tarnJsonNext(&parser) != TARN_JSON_TOKEN || parser.state != TARN_JSON_HTTP_MESSAGE) {
        errmsg = "Unexpected HTTP header format";
        return false;
    }
    if (tarnJsonNext(&parser) != TARN_JSON_TOKEN ||
        (parser.state != TARN_JSON_STRUCT && parser.state != TARN_JSON_ARRAY)) {
        errmsg = "Unexpected JSON reply format";
        return false;
    }
    // The parser reports its first JSON state once it has read into the body, so the loop steps
    // back to just behind the nearest opening bracket. In "HTTP/1.1 200 OK\r\n\r\n{" the brace is
    // at index 19; with src at 20 the loop stops at once and bodyStart becomes 19. Position 0
    // means no bracket was found.
    size_t position = static_cast<size_t>(parser.src - reply.data());
    while (position > 0 && reply[position - 1] != '{' && reply[position - 1] != '[') --position;
    if (position == 0) {
        errmsg = "Unexpected JSON reply format";
        return false;
    }
    bodyStart = position - 1;
    return true;
}

// Gives an empty string when the module node or its firmwareRelease is absent or of another type.
// The type is tested before each static_cast because the cast checks nothing itself.
std::string firmwareOf(const TarnJSONObject &document) {
    auto module = document.members.find("module");
    if (module == document.members.end() || module->second->type != JSON_OBJECT) return "";
    const auto &node = static_cast<const TarnJSONObject &>(*module->second);
    auto firmware = node.members.find("firmwareRelease");
    if (firmware == node.members.end() || firmware->second->type != JSON_STRING) return "";
    return static_cast<const TarnJSONString &>(*firmware->second).value;
}

} // namespace

TarnDeviceCache::TarnDeviceCache(int32_t deviceDescriptor) : devdescr(deviceDescriptor) {}

// registryLock is held over both the lookup and the insertion, so two threads asking first for the
// same device get the same record. The map keeps ownership; callers must not delete the pointer.
TarnDeviceCache *TarnDeviceCache::cacheForDevice(int32_t deviceDescriptor) {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::recursive_mutex> guard(state.registryLock);
    std::unique_ptr<TarnDeviceCache> &slot = state.deviceCaches[deviceDescriptor];
    if (!slot) slot = std::make_unique<TarnDeviceCache>(deviceDescriptor);
    return slot.get();
}

// Takes registryLock first and then, inside reset, each record's own lock. Pointers obtained from
// cacheForDevice are invalid once the map is cleared.
void TarnDeviceCache::clearAllDeviceCaches() {
    TarnAPIState &state = tarnApiState();
    std::lock_guard<std::recursive_mutex> guard(state.registryLock);
    for (auto &entry : state.deviceCaches) entry.second->reset();
    state.deviceCaches.clear();
}

void TarnDeviceCache::reset() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    cacheExpiration = 0;
    cachedApi.reset();
    devicePath.clear();
    rootDevice.clear();
    hasDevicePath = false;
}

// Keeps cachedApi, unlike reset, so the next read can still name the known firmware and parse
// against the old document.
void TarnDeviceCache::expire() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    cacheExpiration = 0;
}

// Puts devicePath in place of the first slash of the request. With a devicePath of "/sub/", "GET
// /api.json" becomes "GET /sub/api.json", so the path has to bring its own slashes at both ends.
int32_t TarnDeviceCache::prepareRequest(const std::string &request, std::string &full,
                                        std::string &errmsg) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!hasDevicePath) {
        if (!TarnAPI::isInitialized()) {
            errmsg = tarnApiMessage("API not initialized", 3916);
            return TARN_NOT_INITIALIZED;
        }
        char root[TARN_SERIAL_SIZE] = "";
        char message[TARN_ERRMSG_SIZE] = "";
        int needed = 0;
        // The first call passes no buffer and only learns the size needed; the second fills a
        // buffer of that size. The members are set after both succeeded, so a failed lookup is
        // tried again by the next request.
        if (tarnapiDeviceSubPath(devdescr, root, nullptr, 0, &needed, message) < 0 || needed <= 0) {
            errmsg = tarnApiMessage("Device not found", 3923);
            return TARN_DEVICE_NOT_FOUND;
        }
        std::vector<char> path(static_cast<size_t>(needed) + 4);
        if (tarnapiDeviceSubPath(devdescr, root, path.data(), static_cast<int>(path.size()),
                                 &needed, message) < 0) {
            errmsg = tarnApiMessage("Device not found", 3923);
            return TARN_DEVICE_NOT_FOUND;
        }
        rootDevice = root;
        devicePath = path.data();
        hasDevicePath = true;
    }
    size_t slash = request.find('/');
    if (slash == std::string::npos)
        full = request;
    else
        full = request.substr(0, slash) + devicePath + request.substr(slash + 1);
    return 0;
}

// Copies rootDevice under the lock and lets this hold go before the request runs. A caller that
// already holds the lock, such as deviceDescription, keeps it throughout.
int32_t TarnDeviceCache::requestSync(const std::string &request, std::string &reply,
                                     std::string &errmsg) {
    std::string full;
    int32_t rc = prepareRequest(request, full, errmsg);
    if (rc < 0) return rc;
    std::string root;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        root = rootDevice;
    }
    return tarnCoreRequests().syncRequest(root, full, reply, errmsg);
}

int32_t TarnDeviceCache::requestAsync(const std::string &request, std::string &errmsg) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Set before sending, and kept even if sending fails. The freshness test is a strict
    // less-than, so a read in this very tick already counts as stale.
    cacheExpiration = now();
    std::string full;
    int32_t rc = prepareRequest(request, full, errmsg);
    if (rc < 0) return rc;
    return tarnCoreRequests().asyncRequest(rootDevice, full, errmsg);
}

int32_t TarnDeviceCache::deviceDescription(std::unique_ptr<TarnJSONObject> &document,
                                           std::string &errmsg) {
    std::unique_lock<std::recursive_mutex> held(lock);
    // The caller owns the document it gets, so a hit hands out a copy and leaves cachedApi in
    // place.
    if (now() < cacheExpiration && cachedApi) {
        document = std::make_unique<TarnJSONObject>(*cachedApi);
        return 0;
    }
    std::string request = "GET /api.json \r\n\r\n";
    if (cachedApi)
        request = "GET /api.json?fw=" + TarnFunction::urlEncodeValue(firmwareOf(*cachedApi)) +
                  " \r\n\r\n";
    std::string reply;
    int32_t rc = requestSync(request, reply, errmsg);
    if (rc < 0) {
        // This hold is released while the device list is updated and taken again for the single
        // retry, since requestSync results are stored under it.
        held.unlock();
        std::string updateMessage;
        int32_t updated = tarnCoreRequests().updateDeviceList(true, updateMessage);
        if (updated < 0) {
            errmsg = updateMessage;
            return updated;
        }
        held.lock();
        rc = requestSync(request, reply, errmsg);
        if (rc < 0) return rc;
    }

    std::string failure;
    size_t bodyStart = 0;
    std::unique_ptr<TarnJSONObject> parsed;
    if (findDocument(reply, bodyStart, failure)) {
        try {
            parsed = std::make_unique<TarnJSONObject>(
                reply.substr(bodyStart), 0, static_cast<int32_t>(reply.size() - bodyStart));
            parsed->parseUsingReference(cachedApi.get());
        } catch (const TarnAPI_Exception &e) {
            failure = std::string("unexpected JSON structure: ") + e.what();
            // The next request asks for the full form again.
            cachedApi.reset();
            parsed.reset();
        }
    }
    if (!parsed) {
        held.unlock();
        errmsg = failure;
        if (!TarnAPI::exceptionsDisabled()) throw TarnAPI_Exception(TARN_IO_ERROR, failure);
        return TARN_IO_ERROR;
    }
    // The cache takes the copy and the caller the parsed object. The lifetime counts from the end
    // of parsing: at tick 10000 with a validity of 5, reads up to tick 10004 use the copy and one
    // at 10005 asks the device.
    cachedApi = std::make_unique<TarnJSONObject>(*parsed);
    cacheExpiration = now() + TarnAPI::context().cacheValidityMs;
    document = std::move(parsed);
    return 0;
}
