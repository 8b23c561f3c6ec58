/*
 * Caches the attributes of an AnButton function and hands them out on request. Incoming JSON fills
 * the fields through parseAttributes; the getters go through current, which refreshes stale data
 * first and gives the attribute's invalid constant when that fails. New values are pushed through
 * deliverValue, to the typed callback when one is registered, else to the base class. One
 * recursive lock covers the getters, the counter reset and the reading of the callback slot.
 */
#include "functions/tarnanbutton.h"

#include "objects/tarnsensor_typed_callback.h"

#include <memory>

TarnAnButton::TarnAnButton(const std::string &name) : TarnFunction("AnButton", name) {}

TarnAnButton::~TarnAnButton() = default;

TarnAnButton *TarnAnButton::find(const std::string &name) {
    // The lambda gives findInCache a way to build the object. The downcast relies on entries kept
    // under "AnButton" being of this class.
    return static_cast<TarnAnButton *>(findInCache("AnButton", name, [&] {
        return std::unique_ptr<TarnFunction>(std::make_unique<TarnAnButton>(name));
    }));
}

void TarnAnButton::parseAttributes(const TarnJSONObject &node) {
    // A member missing from node leaves its field at the earlier value, so a partial reply changes
    // only what it carries.
    if (node.hasMember("calibratedValue"))
        cachedCalibratedValue = node.getIntMember("calibratedValue");
    if (node.hasMember("rawValue")) cachedRawValue = node.getIntMember("rawValue");
    if (node.hasMember("analogCalibration"))
        cachedAnalogCalibration = node.getIntMember("analogCalibration");
    if (node.hasMember("calibrationMax"))
        cachedCalibrationMax = node.getIntMember("calibrationMax");
    if (node.hasMember("calibrationMin"))
        cachedCalibrationMin = node.getIntMember("calibrationMin");
    if (node.hasMember("sensitivity")) cachedSensitivity = node.getIntMember("sensitivity");
    if (node.hasMember("isPressed")) cachedIsPressed = node.getIntMember("isPressed");
    if (node.hasMember("lastTimePressed"))
        cachedLastTimePressed = node.getLongMember("lastTimePressed");
    if (node.hasMember("lastTimeReleased"))
        cachedLastTimeReleased = node.getLongMember("lastTimeReleased");
    if (node.hasMember("pulseCounter")) cachedPulseCounter = node.getLongMember("pulseCounter");
    if (node.hasMember("pulseTimer")) cachedPulseTimer = node.getLongMember("pulseTimer");
    if (node.hasMember("inputType")) cachedInputType = node.getIntMember("inputType");
    TarnFunction::parseAttributes(node);
}

void TarnAnButton::deliverValue(const std::string &value) {
    // The callback is copied under the lock and called after this guard is released, so user code
    // does not run inside it and can register another callback without disturbing the call in
    // progress.
    AnButtonValueCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        callback = anButtonValueCallback;
    }
    if (callback) {
        callback(this, value);
        return;
    }
    TarnFunction::deliverValue(value);
}

int32_t TarnAnButton::setValueCallback(AnButtonValueCallback callback) {
    // The slot passed here is the one deliverValue reads, so the same lock has to go with it.
    return tarnRegisterTypedCallback(*this, lock, cachedAdvertisedValue, anButtonValueCallback,
                                     std::move(callback));
}

int32_t TarnAnButton::resetCounter() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Writes the text "0" as the new attribute value; cachedPulseCounter is not set here.
    return writeAttribute("pulseCounter", formatString("%u", 0u));
}

// field is a reference so that it is read after loadIfStale has had the chance to update it; a
// copy made at the call would return the value from before the refresh. The lock is held across
// both steps.
template <typename T> T TarnAnButton::current(const T &field, T invalid) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? field : invalid;
}

int32_t TarnAnButton::calibratedValue() {
    return current(cachedCalibratedValue, CALIBRATEDVALUE_INVALID);
}

int32_t TarnAnButton::rawValue() {
    return current(cachedRawValue, RAWVALUE_INVALID);
}

int32_t TarnAnButton::analogCalibration() {
    return current(cachedAnalogCalibration, ANALOGCALIBRATION_INVALID);
}

int32_t TarnAnButton::calibrationMax() {
    return current(cachedCalibrationMax, CALIBRATIONMAX_INVALID);
}

int32_t TarnAnButton::calibrationMin() {
    return current(cachedCalibrationMin, CALIBRATIONMIN_INVALID);
}

int32_t TarnAnButton::sensitivity() {
    return current(cachedSensitivity, SENSITIVITY_INVALID);
}

int32_t TarnAnButton::isPressed() {
    return current(cachedIsPressed, ISPRESSED_INVALID);
}

int64_t TarnAnButton::lastTimePressed() {
    return current(cachedLastTimePressed, LASTTIMEPRESSED_INVALID);
}

int64_t TarnAnButton::lastTimeReleased() {
    return current(cachedLastTimeReleased, LASTTIMERELEASED_INVALID);
}

int64_t TarnAnButton::pulseCounter() {
    return current(cachedPulseCounter, PULSECOUNTER_INVALID);
}

int64_t TarnAnButton::pulseTimer() {
    return current(cachedPulseTimer, PULSETIMER_INVALID);
}

int32_t TarnAnButton::inputType() {
    return current(cachedInputType, INPUTTYPE_INVALID);
}
