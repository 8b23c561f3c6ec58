// A whole device: its identity, its general settings and counters, the functions it
// carries, its logs and picture, and the device-level callbacks (log lines, configuration
// and beacon changes). Found under the name serial + ".module".
#pragma once

#include "objects/tarnfunction.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

class TarnModule : public TarnFunction {
  public:
    using ModuleValueCallback = std::function<void(TarnModule *module, const std::string &value)>;
    using LogCallback = std::function<void(TarnModule *module, const std::string &line)>;
    using ConfigChangeCallback = std::function<void(TarnModule *module)>;
    using BeaconCallback = std::function<void(TarnModule *module, int32_t beacon)>;

    static constexpr int32_t PRODUCTID_INVALID = -1;
    static constexpr int32_t PRODUCTRELEASE_INVALID = -1;
    static constexpr int32_t PERSISTENTSETTINGS_INVALID = -1;
    static constexpr int32_t LUMINOSITY_INVALID = -1;
    static constexpr int32_t BEACON_INVALID = -1;
    static constexpr int64_t UPTIME_INVALID = std::numeric_limits<int64_t>::max();
    static constexpr int32_t USBCURRENT_INVALID = -1;
    static constexpr int32_t REBOOTCOUNTDOWN_INVALID = std::numeric_limits<int32_t>::max();
    static constexpr int32_t USERVAR_INVALID = std::numeric_limits<int32_t>::max();

    // The module of a device by serial number or logical name, with or without ".module".
    static TarnModule *find(const std::string &name);
    // The first module the directory knows, or null.
    static TarnModule *first();

    // Virtual operations after those of TarnFunction, in slot order.
    void parseAttributes(const TarnJSONObject &node) override;
    ~TarnModule() override;
    void deliverValue(const std::string &value) override;
    std::string serial() override;
    std::string displayName() override;
    virtual int32_t setModuleValueCallback(ModuleValueCallback callback);
    virtual std::string productNameAndRevision();
    virtual int32_t saveSettings();
    virtual int32_t revertSettings();
    virtual int32_t reboot(int32_t seconds);
    virtual int32_t rebootForUpdate(int32_t seconds);
    virtual void setDeviceLogWatch(const std::string &serialNumber, bool on);
    virtual int32_t setLogCallback(LogCallback callback);
    virtual LogCallback logCallbackOf();
    virtual int32_t setConfigChangeCallback(ConfigChangeCallback callback);
    virtual void deliverConfigChange();
    virtual int32_t setBeaconCallback(BeaconCallback callback);
    virtual void deliverBeacon(int32_t beaconState);
    virtual int32_t markSettingsChanged();
    virtual std::string moduleHardwareId();
    std::string download(const std::string &path);
    virtual std::string icon2d();
    virtual std::string lastLogs();
    virtual int32_t log(const std::string &text);
    virtual std::vector<std::string> subDevices();
    virtual std::string parentHub();
    virtual std::string url();

    // The next module in the directory's order, or null.
    TarnModule *next();

    // Constant attributes: read once, then kept.
    std::string productName();
    std::string serialNumber();
    int32_t productId();
    int32_t productRelease();
    // Changing attributes.
    std::string firmwareRelease();
    int32_t persistentSettings();
    int32_t luminosity();
    int32_t beacon();
    int64_t upTime();
    int32_t usbCurrent();
    int32_t rebootCountdown();
    int32_t userVar();

    int32_t countFunctions();
    std::string functionIdAt(int32_t index);
    std::string functionTypeAt(int32_t index);
    std::string functionBaseTypeAt(int32_t index);

    // What the core told of the device when it arrived or changed: the identity is taken
    // over and the cached attributes expire, so that the next read reloads.
    void preset(const std::string &serial, const std::string &name, int32_t id);

  protected:
    explicit TarnModule(const std::string &name);

  private:
    // Both locks held on return; the device cache's functions list filled.
    struct FunctionInfo {
        std::string serial, functionId, baseClass;
    };
    int32_t functionList(std::vector<int32_t> &list);
    bool functionAt(int32_t index, FunctionInfo &info);
    int32_t writeSetting(const std::string &attribute, const std::string &value);
    // The device cache without reporting a failure.
    int32_t resolveWithRetryQuiet(TarnDeviceCache *&cache);
    template <typename T> T changing(const T &field, const T &invalid);
    template <typename T> T constant(const T &field, const T &invalid);

    // Guards the fields the core's threads preset, and the callbacks.
    mutable std::recursive_mutex fieldsLock;
    std::string productNameField = TARN_INVALID_STRING;
    std::string serialNumberField = TARN_INVALID_STRING;
    int32_t productIdField = PRODUCTID_INVALID;
    int32_t productReleaseField = PRODUCTRELEASE_INVALID;
    std::string firmwareReleaseField = TARN_INVALID_STRING;
    int32_t persistentSettingsField = PERSISTENTSETTINGS_INVALID;
    int32_t luminosityField = LUMINOSITY_INVALID;
    int32_t beaconField = BEACON_INVALID;
    int64_t upTimeField = UPTIME_INVALID;
    int32_t usbCurrentField = USBCURRENT_INVALID;
    int32_t rebootCountdownField = REBOOTCOUNTDOWN_INVALID;
    int32_t userVarField = USERVAR_INVALID;

    ModuleValueCallback moduleValueCallback;
    LogCallback logCallback;
    ConfigChangeCallback configChangeCallback;
    BeaconCallback beaconCallback;
};
