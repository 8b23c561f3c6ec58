// One downstream port of a hub. Its logical name tells which module is plugged in.
#pragma once

#include "objects/tarnfunction.h"

#include <cstdint>
#include <functional>
#include <string>

class TarnHubPort : public TarnFunction {
  public:
    using HubPortValueCallback = std::function<void(TarnHubPort *port, const std::string &value)>;

    static constexpr int32_t ENABLED_INVALID = -1;
    static constexpr int32_t PORTSTATE_INVALID = -1;
    static constexpr int32_t BAUDRATE_INVALID = -1;

    // The port found under name (hub serial + ".hubPort1" and so on, or a logical name).
    static TarnHubPort *find(const std::string &name);
    explicit TarnHubPort(const std::string &name);

    // Virtual operations after those of TarnFunction, in slot order.
    void parseAttributes(const TarnJSONObject &node) override;
    ~TarnHubPort() override;
    void deliverValue(const std::string &value) override;
    using TarnFunction::setValueCallback;
    virtual int32_t setValueCallback(HubPortValueCallback callback);
    int32_t setValueCallback(std::nullptr_t) { return setValueCallback(HubPortValueCallback()); }

    // Changing attributes.
    int32_t enabled();
    int32_t portState();
    int32_t baudRate();

  protected:
    template <typename T> T current(const T &field, T invalid);

    int32_t cachedEnabled = ENABLED_INVALID;
    int32_t cachedPortState = PORTSTATE_INVALID;
    int32_t cachedBaudRate = BAUDRATE_INVALID;
    HubPortValueCallback hubPortValueCallback;
};
