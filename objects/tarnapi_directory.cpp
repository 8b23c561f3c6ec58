// The facade's lookups in the core's directory, for the object classes.
#include "objects/tarnapi.h"

#include "core/tarnhash.h"
#include "objects/tarnapi_state.h"

namespace {

// Room for this many descriptors is offered first; more is asked for only when needed.
constexpr int kFirstListSize = 32;

// Returns the core's count, or its negative result with list left empty. Sizes are passed in bytes
// but the vector counts descriptors, so every size is multiplied or divided by sizeof(int32_t).
int32_t listDescriptors(const char *className, int serialFilter, int32_t previous,
                        std::vector<int32_t> &list) {
    list.assign(kFirstListSize, 0);
    int needed = 0;
    int count = tarnYpList(className, serialFilter, previous, list.data(),
                           static_cast<int>(list.size() * sizeof(int32_t)), &needed);
    // The first call offers 32 descriptors, or 128 bytes. If needed comes back as 160, the list is
    // enlarged to 40 entries and the query is repeated from the same starting point.
    if (count >= 0 && needed > static_cast<int>(list.size() * sizeof(int32_t))) {
        list.assign(static_cast<size_t>(needed) / sizeof(int32_t), 0);
        count = tarnYpList(className, serialFilter, previous, list.data(),
                           static_cast<int>(list.size() * sizeof(int32_t)), &needed);
    }
    // Cuts off the zero padding, which a caller would otherwise take for descriptors.
    list.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return count;
}

} // namespace

int32_t TarnAPI::resolveFunction(const std::string &className, const std::string &name,
                                 std::string &errmsg) {
    if (!isInitialized()) {
        errmsg = tarnApiMessage("API not initialized", 4006);
        return TARN_NOT_INITIALIZED;
    }
    int32_t descriptor = tarnYpResolve(className.c_str(), name.c_str());
    // Both failures below return the same code, so only the message tells a caller whether the
    // class has no function or the name was not found.
    if (descriptor == -2) {
        errmsg = tarnApiMessage("No function of that class", 4011);
        return TARN_DEVICE_NOT_FOUND;
    }
    if (descriptor < 0) {
        errmsg = tarnApiMessage("Device not found", 4013);
        return TARN_DEVICE_NOT_FOUND;
    }
    return descriptor;
}

int32_t TarnAPI::listFunctionsOfClass(const std::string &className, int32_t previous,
                                      std::vector<int32_t> &list, std::string &errmsg) {
    // Cleared before the first check, so that a caller who ignores the error finds no descriptors
    // of an earlier call.
    list.clear();
    if (!isInitialized()) {
        errmsg = tarnApiMessage("API not initialized", 4023);
        return TARN_NOT_INITIALIZED;
    }
    // The filter of -1 admits functions of any device; listFunctionsOfDevice does the reverse,
    // with a null class name and the device as filter.
    int32_t count = listDescriptors(className.c_str(), -1, previous, list);
    if (count < 0) {
        errmsg = tarnApiMessage("Device not found", 4030);
        return TARN_DEVICE_NOT_FOUND;
    }
    return count;
}

int32_t TarnAPI::listFunctionsOfDevice(int32_t device, std::vector<int32_t> &list,
                                       std::string &errmsg) {
    list.clear();
    if (!isInitialized()) {
        errmsg = tarnApiMessage("API not initialized", 4041);
        return TARN_NOT_INITIALIZED;
    }
    int32_t count = listDescriptors(nullptr, device, 0, list);
    if (count < 0) {
        errmsg = tarnApiMessage("Device not found", 4047);
        return TARN_DEVICE_NOT_FOUND;
    }
    return count;
}
