// The base of every object that stands for one function of a device: finding it by name,
// attribute caching over the device's api.json, attribute writes, value callbacks, error
// reporting, and the request and JSON helpers the device classes build on.
//
// For a derived class:
//   - a constructor TarnXxx(const std::string &func) : TarnFunction("Xxx", func) that sets
//     its fields to their invalid values;
//   - static TarnXxx *find(const std::string &name), written with findInCache (one object
//     per class and name, owned by the facade until TarnAPI::release);
//   - parseAttributes reading its own keys (each only when present) and then calling
//     TarnFunction::parseAttributes;
//   - getters that take `lock` and follow loadIfStale() (changing attributes) or
//     loadIfNeverLoaded() (constant attributes), returning the invalid value on failure;
//   - setters that take `lock`, format the value and call writeAttribute;
//   - typed value callbacks that store the callback, call watchValues() / unwatchValues(),
//     and override deliverValue.
#pragma once

#include "objects/tarnapi_exception.h"
#include "objects/tarnjson_document.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TarnModule;
class TarnDataStream;
class TarnDeviceCache;

// The value of every text attribute before its first load, and after a failed one.
extern const char *const TARN_INVALID_STRING;

// printf-style formatting into a new text; empty text when the result cannot be built.
std::string formatString(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

class TarnFunction {
  public:
    using ValueCallback = std::function<void(TarnFunction *function, const std::string &value)>;

    // The function of any class found under name ("serial.functionId", a logical name or a
    // hardware identifier).
    static TarnFunction *find(const std::string &name);

    TarnFunction(const TarnFunction &) = delete;
    TarnFunction &operator=(const TarnFunction &) = delete;

    // Virtual operations, in slot order.
    virtual void parseAttributes(const TarnJSONObject &node);
    virtual ~TarnFunction();
    // Registers (or with an empty callback, clears) the value callback; when the function is
    // online and has a value, the callback is called at once with it. Returns 0.
    virtual int32_t setValueCallback(ValueCallback callback);
    virtual void deliverValue(const std::string &value);
    virtual int32_t silenceNotifications();
    virtual int32_t resumeNotifications();
    virtual std::string fetchAttribute(const std::string &attribute);
    virtual bool isWriteProtected();
    virtual std::string serial();
    virtual int32_t afterParse();
    virtual std::string displayName();

    std::string logicalName();
    std::string advertisedValue();
    int32_t setAdvertisedValue(const std::string &value);
    int32_t loadAttributes(uint64_t validityMs);
    bool isOnline();
    void invalidateCache();
    TarnModule *ownerModule();
    std::string functionId();
    std::string nextHardwareId();

    // The identity and the last error of the object.
    const std::string &getClassName() const { return className; }
    const std::string &getFunc() const { return func; }
    int32_t getLastErrorType() const;
    std::string getLastErrorMsg() const;
    // The core's descriptor of the function, -1 while unresolved.
    int32_t descriptor() const { return fundescr.load(); }
    // The function's cached identity from its last load ("serial.functionId").
    std::string hardwareId();

    // Free for the application.
    void *userData = nullptr;

    // Percent-encoding of attribute values as devices decode them.
    static std::string urlEncodeValue(const std::string &text);

  protected:
    TarnFunction(std::string functionClass, std::string name);

    // The object registered under className + "_" + name, made by create when absent. The
    // facade owns it until TarnAPI::release.
    static TarnFunction *findInCache(const std::string &functionClass, const std::string &name,
                                     const std::function<std::unique_ptr<TarnFunction>()> &create);

    // Getter rules; the caller holds `lock`. True when the cached fields may be returned.
    bool loadIfStale();
    bool loadIfNeverLoaded();

    // Request helpers. errmsg receives the message of a failure.
    int32_t resolveDevice(TarnDeviceCache *&cache, std::string &errmsg);
    int32_t buildSetRequest(const std::string &attribute, const std::optional<std::string> &value,
                            std::string &request, std::string &errmsg);
    // The caller holds `lock`. An attribute write without a value sends only the name.
    int32_t writeAttribute(const std::string &attribute, const std::string &value);
    int32_t writeAttribute(const std::string &attribute, const std::optional<std::string> &value);
    std::string request(const std::string &httpRequest);
    std::string download(const std::string &path);
    std::string uploadAndReply(const std::string &path, const std::string &content);
    int32_t upload(const std::string &path, const std::string &content);
    // Records the error on the object and throws TarnAPI_Exception unless exceptions are
    // disabled (TarnAPI::disableExceptions).
    void raiseError(int32_t code, const std::string &message);

    // JSON text helpers; failures are reported with code -8.
    std::string memberText(const std::string &json, const std::string &key);
    std::string stringValueOf(const std::string &json);
    std::vector<std::string> arrayElements(const std::string &json);
    std::string valueAtPath(const std::string &json, const std::string &path);
    static std::string decodedString(const std::string &json);

    // Value-callback registration for typed callbacks of derived classes.
    void watchValues();
    void unwatchValues();

    // Fields, in declaration order.
    std::string className;
    std::string func;
    int32_t lastErrorType = 0;
    std::string lastErrorMsg;
    std::atomic<int32_t> fundescr{-1};
    std::recursive_mutex lock;
    std::map<std::string, std::shared_ptr<TarnDataStream>> dataStreams;
    std::string cachedLogicalName;
    std::string cachedAdvertisedValue;
    ValueCallback valueCallback;
    // Tick below which the cached attributes are current; 0: never loaded. Atomic because
    // the facade's handlers expire modules from the core's threads.
    std::atomic<uint64_t> cacheExpiration{0};
    std::string cachedSerial;
    std::string cachedFunId;
    std::string cachedHwId;

  private:
    friend class TarnAPI;

    // The function's descriptor, with one forced device-list update when it is not found.
    int32_t resolveWithRetry(std::string &errmsg);
    std::string requestOnDevice(const std::string &httpRequest);

    mutable std::mutex errorLock;
};
