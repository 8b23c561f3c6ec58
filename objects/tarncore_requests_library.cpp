// The core operations behind TarnCoreRequests, over the core's entry points.
#include "objects/tarncore_requests.h"

#include "core/tarnapi.h"
#include "core/tarncontext.h"
#include "core/tarnhash.h"
#include "core/tarnhub.h"
#include "core/tarnurl.h"

#include <cstring>
#include <vector>

namespace {

// Holds one of the core's re-entrant locks for a scope.
class CoreLockHold {
  public:
    explicit CoreLockHold(tarnLock *held) : lock_(held) { tarnLockEnter(lock_); }
    ~CoreLockHold() { tarnLockLeave(lock_); }
    // A copy would leave the lock a second time for a single enter.
    CoreLockHold(const CoreLockHold &) = delete;
    CoreLockHold &operator=(const CoreLockHold &) = delete;

  private:
    tarnLock *lock_;
};

// Whether the hub would turn down a write from us: it has an admin password and we hold no
// admin rights on it. The same rule the core's request dispatch applies, asked beforehand.
bool hubRefusesWritesFor(const std::string &serialOrName) {
    // Every lookup that fails on the way answers true, so a device or hub that cannot be found
    // counts as refusing writes.
    tarnContext *ctx = tarnContextGet();
    if (!ctx) return true;
    tarnStrRef name = tarnDictPut(serialOrName.c_str(), -1, 1);
    // A name that could not be stored becomes -1 too, so it shares the exit of one that does not
    // resolve.
    int serial = name == TARN_INVALID_REF ? -1 : tarnWpResolve(name);
    if (serial < 0) return true;
    tarnUrlRef url = tarnWpDeviceUrl(static_cast<tarnStrRef>(serial));
    tarnUrlRecord record;
    if (url == TARN_INVALID_REF || tarnUrlGet(url, &record) < 0) return true;
    // Devices on the computer's own USB have no hub to ask for rights.
    if (tarnUrlKind(&record) == TARN_URL_USB) return false;
    // The registry lock keeps the hub record alive while we read it.
    CoreLockHold registry(ctx->hubRegistryLock);
    int slot = tarnHubFindByUrl(ctx, url);
    tarnHubRecord *hub = slot >= 0 ? ctx->hubs[slot] : nullptr;
    if (!hub) return true;
    if (!hub->writeProtected) return false;
    // A WebSocket hub record states whether we have admin access. For the other protocols the
    // answer comes from the user name in the hub's URL: only "admin" makes the comparison 0 and so
    // allows writes, and a URL without a user leaves the string empty and is refused.
    if (hub->protocol == TARN_URL_PROTO_WS) return !hub->adminAccess;
    char user[TARN_URL_PART_MAX + 1] = "";
    tarnUrlDecode(hub->url, nullptr, nullptr, nullptr, user, nullptr, nullptr);
    return std::strcmp(user, "admin") != 0;
}

// Adapts the core's C-style calls. Where the core gives a message, it goes to a local buffer and
// reaches errmsg only on failure, so a success leaves the caller's text alone. The class has no
// data members, which lets one instance serve all callers.
class LibraryCoreRequests : public TarnCoreRequests {
  public:
    int32_t registerHub(const std::string &url, std::string &errmsg) override {
        char message[TARN_ERRMSG_SIZE] = "";
        int32_t rc = tarnapiRegisterHub(url.c_str(), message);
        if (rc < 0) errmsg = message;
        return rc;
    }
    int32_t updateDeviceList(bool force, std::string &errmsg) override {
        char message[TARN_ERRMSG_SIZE] = "";
        int32_t rc = tarnapiUpdateDeviceList(force ? 1 : 0, message);
        if (rc < 0) errmsg = message;
        return rc;
    }
    int32_t handleEvents(std::string &errmsg) override {
        char message[TARN_ERRMSG_SIZE] = "";
        int32_t rc = tarnapiHandleEvents(message);
        if (rc < 0) errmsg = message;
        return rc;
    }
    int32_t syncRequest(const std::string &serial, const std::string &request, std::string &reply,
                        std::string &errmsg) override {
        char message[TARN_ERRMSG_SIZE] = "";
        tarnRequestHandle *handle = nullptr;
        const char *data = nullptr;
        int length = 0;
        int32_t rc =
            tarnapiSyncRequestOpen(&handle, serial.c_str(), request.data(),
                                   static_cast<int>(request.size()), &data, &length, message);
        // The reply is copied while the request is still open, because data comes from that
        // request and must not be relied on once the handle is closed. Null data or a zero length
        // gives an empty reply.
        if (rc >= 0)
            reply.assign(data && length > 0 ? data : "",
                         data && length > 0 ? static_cast<size_t>(length) : 0);
        else
            errmsg = message;
        // The handle is handed out even when the wait failed, and must be closed either way:
        // an open one keeps the device's request object busy.
        if (handle) {
            char closeMessage[TARN_ERRMSG_SIZE] = "";
            int32_t closed = tarnapiSyncRequestClose(&handle, closeMessage);
            // A failed close is reported only when the request itself succeeded, so it never hides
            // the first error. In that case reply has already been filled although the call
            // returns a failure.
            if (rc >= 0 && closed < 0) {
                errmsg = closeMessage;
                return closed;
            }
        }
        return rc;
    }
    int32_t asyncRequest(const std::string &serial, const std::string &request,
                         std::string &errmsg) override {
        char message[TARN_ERRMSG_SIZE] = "";
        // The size is passed along with the pointer, so a request may contain zero bytes; the
        // serial, passed as a C string, may not.
        int32_t rc = tarnapiAsyncRequest(serial.c_str(), request.data(),
                                         static_cast<int>(request.size()), message);
        if (rc < 0) errmsg = message;
        return rc;
    }
    void startStopDeviceLog(const std::string &serial, bool on) override {
        tarnapiStartStopDeviceLog(serial.c_str(), on ? 1 : 0);
    }
    int32_t deviceUrl(const std::string &serial, std::string &url, std::string &errmsg) override {
        char message[TARN_ERRMSG_SIZE] = "";
        std::vector<char> buffer(1024);
        // The first attempt offers 1024 bytes. If needed is 1500, the second offers 1500; if by
        // then 1600 are needed, the loop ends and the call returns TARN_IO_ERROR instead of trying
        // on.
        for (int attempt = 0; attempt < 2; ++attempt) {
            int needed = 0;
            int32_t rc = tarnapiResolveDeviceUrl(serial.c_str(), nullptr, buffer.data(),
                                                 static_cast<int>(buffer.size()), &needed, message);
            if (rc < 0) {
                errmsg = message;
                return rc;
            }
            if (needed <= static_cast<int>(buffer.size())) {
                // Ends the string inside the buffer whatever the core wrote, since the assignment
                // below reads up to the first zero byte.
                buffer.back() = '\0';
                url = buffer.data();
                return 0;
            }
            buffer.assign(static_cast<size_t>(needed), '\0');
        }
        errmsg = "Device URL changed while it was read";
        return TARN_IO_ERROR;
    }
    int32_t jsonPath(const std::string &json, const std::string &path, std::string &value,
                     std::string &errmsg) override {
        const char *found = nullptr;
        char message[TARN_ERRMSG_SIZE] = "";
        int length = tarnapiExtractJsonPath(path.c_str(), json.data(),
                                            static_cast<int>(json.size()), 0, &found, message);
        // The one result carries two meanings: negative is an error code, anything else the length
        // of the text at found. Callers expect a result code, so success is returned as 0 and not
        // as the length.
        if (length < 0) {
            errmsg = message;
            return length;
        }
        // Copied by length, because the text at found need not end with a zero byte.
        value.assign(found, static_cast<size_t>(length));
        return 0;
    }
    bool hubRefusesWrites(const std::string &serial) override {
        return hubRefusesWritesFor(serial);
    }
};

} // namespace

// No header declares this function: objects/tarncore_requests.cpp repeats its signature, so the
// two must change together. The instance is built on the first call, which the language makes
// thread-safe, so tarnCoreRequests() can fall back on it at any time, even during static
// initialization.
TarnCoreRequests &tarnLibraryCoreRequests() {
    static LibraryCoreRequests requests;
    return requests;
}
