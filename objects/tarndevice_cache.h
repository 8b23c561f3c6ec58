// One record per device: the device's cached description document (api.json), shared by all
// its function objects within the cache lifetime, the path through which requests reach the
// device, and the list of its functions.
#pragma once

#include "objects/tarnjson_document.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TarnDeviceCache {
  public:
    explicit TarnDeviceCache(int32_t deviceDescriptor);

    // The record of the device, made on first use; records live until TarnAPI::release.
    static TarnDeviceCache *cacheForDevice(int32_t deviceDescriptor);
    // Drops every record (TarnAPI::release).
    static void clearAllDeviceCaches();

    // The device's description, reread when the cached one is older than the cache
    // lifetime. Parse failures throw TarnAPI_Exception(-8) unless exceptions are disabled.
    int32_t deviceDescription(std::unique_ptr<TarnJSONObject> &document, std::string &errmsg);
    int32_t requestSync(const std::string &request, std::string &reply, std::string &errmsg);
    // Marks the cached document stale: what is sent may change it.
    int32_t requestAsync(const std::string &request, std::string &errmsg);
    // Forgets the document and the device path (the device arrived again).
    void reset();
    // Makes the next deviceDescription ask the device.
    void expire();

    const int32_t devdescr;
    // Guards the record during requests. Taken after a function object's lock, never before.
    std::recursive_mutex lock;
    // Filled on first use by the module's function enumeration; guarded by lock.
    std::vector<int32_t> functions;

  private:
    int32_t prepareRequest(const std::string &request, std::string &full, std::string &errmsg);

    uint64_t cacheExpiration = 0;
    std::unique_ptr<TarnJSONObject> cachedApi;
    std::string rootDevice;
    std::string devicePath;
    bool hasDevicePath = false;
};
