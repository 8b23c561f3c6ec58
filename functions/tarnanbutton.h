// An analog button input of a module: its calibrated and raw readings, its calibration
// range, the pressed state and the press counter.
#pragma once

#include "objects/tarnfunction.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

class TarnAnButton : public TarnFunction {
  public:
    using AnButtonValueCallback =
        std::function<void(TarnAnButton *button, const std::string &value)>;

    static constexpr int32_t CALIBRATEDVALUE_INVALID = -1;
    static constexpr int32_t RAWVALUE_INVALID = -1;
    static constexpr int32_t ANALOGCALIBRATION_INVALID = -1;
    static constexpr int32_t CALIBRATIONMAX_INVALID = -1;
    static constexpr int32_t CALIBRATIONMIN_INVALID = -1;
    static constexpr int32_t SENSITIVITY_INVALID = -1;
    static constexpr int32_t ISPRESSED_INVALID = -1;
    static constexpr int64_t LASTTIMEPRESSED_INVALID = std::numeric_limits<int64_t>::max();
    static constexpr int64_t LASTTIMERELEASED_INVALID = std::numeric_limits<int64_t>::max();
    static constexpr int64_t PULSECOUNTER_INVALID = std::numeric_limits<int64_t>::max();
    static constexpr int64_t PULSETIMER_INVALID = std::numeric_limits<int64_t>::max();
    static constexpr int32_t INPUTTYPE_INVALID = -1;

    // The button found under name (serial + ".anButton8", a logical name...), one object per
    // name for the life of the library.
    static TarnAnButton *find(const std::string &name);
    explicit TarnAnButton(const std::string &name);

    // Virtual operations after those of TarnFunction, in slot order.
    void parseAttributes(const TarnJSONObject &node) override;
    ~TarnAnButton() override;
    void deliverValue(const std::string &value) override;
    using TarnFunction::setValueCallback;
    virtual int32_t setValueCallback(AnButtonValueCallback callback);
    // Clears the typed callback.
    int32_t setValueCallback(std::nullptr_t) { return setValueCallback(AnButtonValueCallback()); }
    virtual int32_t resetCounter();

    // Changing attributes; their invalid value when the function cannot be loaded.
    int32_t calibratedValue();
    int32_t rawValue();
    int32_t analogCalibration();
    int32_t calibrationMax();
    int32_t calibrationMin();
    int32_t sensitivity();
    int32_t isPressed();
    int64_t lastTimePressed();
    int64_t lastTimeReleased();
    int64_t pulseCounter();
    int64_t pulseTimer();
    int32_t inputType();

  protected:
    // A changing attribute's cached value, reloaded when stale; invalid when that fails.
    template <typename T> T current(const T &field, T invalid);

    int32_t cachedCalibratedValue = CALIBRATEDVALUE_INVALID;
    int32_t cachedRawValue = RAWVALUE_INVALID;
    int32_t cachedAnalogCalibration = ANALOGCALIBRATION_INVALID;
    int32_t cachedCalibrationMax = CALIBRATIONMAX_INVALID;
    int32_t cachedCalibrationMin = CALIBRATIONMIN_INVALID;
    int32_t cachedSensitivity = SENSITIVITY_INVALID;
    int32_t cachedIsPressed = ISPRESSED_INVALID;
    int64_t cachedLastTimePressed = LASTTIMEPRESSED_INVALID;
    int64_t cachedLastTimeReleased = LASTTIMERELEASED_INVALID;
    int64_t cachedPulseCounter = PULSECOUNTER_INVALID;
    int64_t cachedPulseTimer = PULSETIMER_INVALID;
    int32_t cachedInputType = INPUTTYPE_INVALID;
    AnButtonValueCallback anButtonValueCallback;
};
