/*
 * Simulates the knobs and buttons of the deck: their live values, their settings and the
 * attributes clients read and write. turn(), press() and release() change the live values, and
 * advertisedValue and addAttributes report them. Client writes arrive as text in writeOwn, which
 * checks type and range before storing anything. Settings live in a struct of their own, so they
 * can be saved and restored as a whole, apart from positions and counters, which powerOn resets.
 */
#include "knobfunctions.h"

#include "module.h"

#include <cstdint>
#include <cstdio>

namespace vhub {

std::string formatFixed(long long fixed) {
    // Half a unit is added away from zero before the division, which truncates, so both signs
    // round alike. For 98304 the sum is 98336768, which gives 1500 thousandths and then "1.5";
    // -98304 gives "-1.5".
    long long millis = (fixed * 1000 + (fixed >= 0 ? kFixedOne / 2 : -kFixedOne / 2)) / kFixedOne;
    char buf[32];
    // The sign is printed separately because the whole part of a value such as -0.5 is 0 and would
    // lose it.
    std::snprintf(buf, sizeof buf, "%s%lld.%03lld", millis < 0 ? "-" : "",
                  (millis < 0 ? -millis : millis) / 1000, (millis < 0 ? -millis : millis) % 1000);
    // The decimal point stops this loop, so zeros of the whole part survive: "10.000" becomes
    // "10." and then "10".
    std::string s(buf);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

namespace {

// Accepts at most 63 bytes without control characters; an empty text passes. The cast keeps bytes
// from 0x80 up from counting as negative, so UTF-8 text is accepted.
bool plainText(const std::string &value) {
    if (value.size() > 63) return false;
    for (char c : value)
        if ((unsigned char)c < 0x20) return false;
    return true;
}

int badValue(std::string &error) {
    error = "invalid value";
    return kWriteBad;
}

} // namespace

// Knobs count from 1 in their names but from 0 in the third argument. The two knobs take 0 and 1
// there, and the buttons continue from 2.
QuadratureDecoder::QuadratureDecoder(int number)
    : Function("quadratureDecoder" + std::to_string(number), "QuadratureDecoder", number - 1, 1) {}

std::string QuadratureDecoder::advertisedValue(int64_t) const {
    return formatFixed(position_);
}

void QuadratureDecoder::addAttributes(JsonValue &o, int64_t) const {
    o.add("unit", "");
    // Values go out in units of 1/65536, so one detent reads as 65536 here, while advertisedValue
    // shows it as "1".
    o.add("currentValue", position_);
    o.add("lowestValue", lowest_);
    o.add("highestValue", highest_);
    o.add("currentRawValue", position_);
    o.add("logFrequency", settings_.logFrequency);
    o.add("reportFrequency", settings_.reportFrequency);
    o.add("advMode", settings_.advMode);
    o.add("calibrationParam", settings_.calibrationParam);
    o.add("resolution", kFixedOne);
    o.add("sensorState", 0);
    o.add("speed", 0);
    o.add("decoding", settings_.decoding);
    o.add("edgesPerCycle", settings_.edgesPerCycle);
}

// Each position change goes through here, except the reset in powerOn, so that the extremes
// follow. With a range of 0 to 3 detents, moving to -1 lowers lowest_ and leaves highest_ alone.
void QuadratureDecoder::setPosition(long long fixed) {
    position_ = fixed;
    if (position_ < lowest_) lowest_ = position_;
    if (position_ > highest_) highest_ = position_;
}

void QuadratureDecoder::turn(int detents) {
    setPosition(position_ + detents * kFixedOne);
}

int QuadratureDecoder::writeOwn(const std::string &attribute, const std::string &value, int64_t,
                                std::string &error) {
    long long n = 0;
    // Parsed once for all the numeric attributes; the text attributes below ignore the result.
    bool numeric = parseIntValue(value, n);
    // Positions are kept within what a 32-bit integer of detents holds.
    const long long limit = (long long)INT32_MAX * kFixedOne;
    if (attribute == "currentValue") {
        if (!numeric || n > limit || n < -limit) return badValue(error);
        setPosition(n);
        return kWriteOk;
    }
    if (attribute == "lowestValue" || attribute == "highestValue") {
        // Clients may move either extreme freely, for example to restart the tracking; the
        // position is not changed, and the next setPosition widens the range again if needed.
        if (!numeric || n > limit || n < -limit) return badValue(error);
        (attribute == "lowestValue" ? lowest_ : highest_) = n;
        return kWriteOk;
    }
    if (attribute == "decoding") {
        if (!numeric || (n != 0 && n != 1)) return badValue(error);
        settings_.decoding = (int)n;
        return kWriteOk;
    }
    if (attribute == "edgesPerCycle") {
        if (!numeric || (n != 1 && n != 2 && n != 4)) return badValue(error);
        settings_.edgesPerCycle = (int)n;
        return kWriteOk;
    }
    if (attribute == "advMode") {
        if (!numeric || n < 0 || n > 3) return badValue(error);
        settings_.advMode = (int)n;
        return kWriteOk;
    }
    // The three text settings share one check and one assignment. A null pointer means that the
    // attribute is none of them.
    std::string *text = attribute == "logFrequency"       ? &settings_.logFrequency
                        : attribute == "reportFrequency"  ? &settings_.reportFrequency
                        : attribute == "calibrationParam" ? &settings_.calibrationParam
                                                          : nullptr;
    if (text) {
        if (!plainText(value)) return badValue(error);
        *text = value;
        return kWriteOk;
    }
    return -1;
}

// Position and extremes are left out because they are live values. An attribute added to Settings
// belongs in this list as well.
bool QuadratureDecoder::isSetting(const std::string &attribute) const {
    return Function::isSetting(attribute) || attribute == "decoding" ||
           attribute == "edgesPerCycle" || attribute == "advMode" || attribute == "logFrequency" ||
           attribute == "reportFrequency" || attribute == "calibrationParam";
}

// Position and extremes restart together at zero; otherwise the old extremes would describe a
// range from before the power cycle.
void QuadratureDecoder::powerOn(int64_t now) {
    Function::powerOn(now);
    position_ = lowest_ = highest_ = 0;
}

AnButton::AnButton(int number)
    : Function("anButton" + std::to_string(number), "AnButton", number + 1, 0) {}

std::string AnButton::advertisedValue(int64_t) const {
    return std::to_string(calibratedValue_);
}

void AnButton::addAttributes(JsonValue &o, int64_t now) const {
    o.add("calibratedValue", calibratedValue_);
    // Scales 0..1000 to 0..4095 with integer division: a released button at 1000 gives 4095, a
    // pressed one at 15 gives 61.
    o.add("rawValue", calibratedValue_ * 4095 / 1000);
    o.add("analogCalibration", settings_.analogCalibration);
    o.add("calibrationMax", settings_.calibrationMax);
    o.add("calibrationMin", settings_.calibrationMin);
    o.add("sensitivity", settings_.sensitivity);
    o.add("isPressed", pressed() ? 1 : 0);
    o.add("lastTimePressed", lastPressed_);
    o.add("lastTimeReleased", lastReleased_);
    o.add("pulseCounter", pulseCounter_);
    o.add("pulseTimer", (long long)(now - pulseTimerStart_));
    o.add("inputType", settings_.inputType);
}

// A pulse is counted only on the change from released to pressed. A second press while the button
// is down updates the value but neither the counter nor the time.
void AnButton::press(int value, int64_t upTime) {
    if (!pressed()) {
        ++pulseCounter_;
        lastPressed_ = upTime;
    }
    calibratedValue_ = value;
}

// pressed() must be read before the value changes, since it is derived from calibratedValue_.
// Releasing a button that is already up keeps the earlier release time.
void AnButton::release(int value, int64_t upTime) {
    if (pressed()) lastReleased_ = upTime;
    calibratedValue_ = value;
}

int AnButton::writeOwn(const std::string &attribute, const std::string &value, int64_t now,
                       std::string &error) {
    long long n = 0;
    bool numeric = parseIntValue(value, n);
    // One row per numeric setting, with inclusive limits, so a new one needs a row here plus its
    // entries in addAttributes and isSetting.
    struct Range {
        const char *name;
        int *field;
        long long min, max;
    } ranges[] = {
        {"analogCalibration", &settings_.analogCalibration, 0, 1},
        {"calibrationMax", &settings_.calibrationMax, 0, 4095},
        {"calibrationMin", &settings_.calibrationMin, 0, 4095},
        {"sensitivity", &settings_.sensitivity, 1, 1000},
        {"inputType", &settings_.inputType, 0, 1},
    };
    for (const Range &r : ranges) {
        if (attribute != r.name) continue;
        if (!numeric || n < r.min || n > r.max) return badValue(error);
        *r.field = (int)n;
        return kWriteOk;
    }
    if (attribute == "pulseCounter") {
        if (!numeric || n < 0) return badValue(error);
        pulseCounter_ = n;
        // Setting the counter also restarts its timer, so pulseTimer tells how long the present
        // count has been running.
        pulseTimerStart_ = now;
        return kWriteOk;
    }
    return -1;
}

bool AnButton::isSetting(const std::string &attribute) const {
    return Function::isSetting(attribute) || attribute == "analogCalibration" ||
           attribute == "calibrationMax" || attribute == "calibrationMin" ||
           attribute == "sensitivity" || attribute == "inputType";
}

// The button comes up released with its counters at zero, and the pulse timer starts from this
// moment.
void AnButton::powerOn(int64_t now) {
    Function::powerOn(now);
    calibratedValue_ = kReleasedValue;
    lastPressed_ = lastReleased_ = pulseCounter_ = 0;
    pulseTimerStart_ = now;
}

} // namespace vhub
