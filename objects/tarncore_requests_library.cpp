// The core operations behind TarnCoreRequests. The hub registry, the enumeration and the
// request engine of the core are still being written; until their entry points exist the
// operations that need them answer "not supported" and the rest work on what the core has.
#include "objects/tarncore_requests.h"

#include "core/tarnapi.h"
#include "core/tarncontext.h"

namespace {

constexpr const char *kNotYet = "Not supported by this build of the core";

class LibraryCoreRequests : public TarnCoreRequests {
  public:
    int32_t registerHub(const std::string &, std::string &errmsg) override {
        errmsg = kNotYet;
        return TARN_NOT_SUPPORTED;
    }
    int32_t updateDeviceList(bool, std::string &errmsg) override {
        if (!tarnContextGet()) {
            errmsg = "API not initialized";
            return TARN_NOT_INITIALIZED;
        }
        return 0;
    }
    int32_t handleEvents(std::string &errmsg) override {
        if (!tarnContextGet()) {
            errmsg = "API not initialized";
            return TARN_NOT_INITIALIZED;
        }
        return 0;
    }
    int32_t syncRequest(const std::string &, const std::string &, std::string &,
                        std::string &errmsg) override {
        errmsg = kNotYet;
        return TARN_NOT_SUPPORTED;
    }
    int32_t asyncRequest(const std::string &, const std::string &, std::string &errmsg) override {
        errmsg = kNotYet;
        return TARN_NOT_SUPPORTED;
    }
    void startStopDeviceLog(const std::string &, bool) override {}
    int32_t deviceUrl(const std::string &, std::string &, std::string &errmsg) override {
        errmsg = kNotYet;
        return TARN_NOT_SUPPORTED;
    }
    int32_t jsonPath(const std::string &json, const std::string &path, std::string &value,
                     std::string &errmsg) override {
        const char *found = nullptr;
        char message[TARN_ERRMSG_SIZE] = "";
        int length = tarnapiExtractJsonPath(path.c_str(), json.data(),
                                            static_cast<int>(json.size()), 0, &found, message);
        if (length < 0) {
            errmsg = message;
            return length;
        }
        value.assign(found, static_cast<size_t>(length));
        return 0;
    }
    bool hubRefusesWrites(const std::string &) override { return false; }
};

} // namespace

TarnCoreRequests &tarnLibraryCoreRequests() {
    static LibraryCoreRequests requests;
    return requests;
}
