// TarnSensor: the measurement attributes, the typed callbacks and the data logger switch.
#include "objects/tarnsensor.h"

#include "core/tarnerror.h"
#include "objects/tarnapi.h"
#include "objects/tarnsensor_typed_callback.h"

#include <cmath>
#include <memory>

// Serves sensors of the plain "Sensor" class; derived classes pass their own class name to the
// protected constructor.
TarnSensor::TarnSensor(const std::string &name) : TarnSensor("Sensor", name) {}

// The text attributes start as the invalid marker, the numeric ones with the invalid constants of
// their declarations. afterParse relies on this marker to recognise calibration parameters that
// were never received.
TarnSensor::TarnSensor(std::string functionClass, std::string name)
    : TarnFunction(std::move(functionClass), std::move(name)), cachedUnit(TARN_INVALID_STRING),
      cachedLogFrequency(TARN_INVALID_STRING), cachedReportFrequency(TARN_INVALID_STRING),
      cachedCalibrationParam(TARN_INVALID_STRING) {}

TarnSensor::~TarnSensor() = default;

// The cast is unchecked, so whatever is cached under the class "Sensor" must be a TarnSensor. The
// lambda builds the object to be cached.
TarnSensor *TarnSensor::find(const std::string &name) {
    return static_cast<TarnSensor *>(findInCache("Sensor", name, [&] {
        return std::unique_ptr<TarnFunction>(std::make_unique<TarnSensor>(name));
    }));
}

// Converts from 1/65536 units and rounds to the nearest thousandth. 1540096 gives 23.5; 100 is
// about 0.001526 and gives 0.002. Adding 0.5 before floor also works below zero: -100 gives
// -0.002.
double TarnSensor::fromFixedPoint(double value) {
    return std::floor(value * 1000.0 * (1.0 / 65536.0) + 0.5) / 1000.0;
}

// Only members present in the node are taken over, so an attribute missing from a partial reply
// keeps its earlier value. Measured quantities and the resolution go through fromFixedPoint; the
// mode and state are plain integers. The base class then reads its own members from the same node.
void TarnSensor::parseAttributes(const TarnJSONObject &node) {
    if (node.hasMember("unit")) cachedUnit = node.getStringMember("unit");
    if (node.hasMember("currentValue"))
        cachedCurrentValue = fromFixedPoint(node.getDoubleMember("currentValue"));
    if (node.hasMember("lowestValue"))
        cachedLowestValue = fromFixedPoint(node.getDoubleMember("lowestValue"));
    if (node.hasMember("highestValue"))
        cachedHighestValue = fromFixedPoint(node.getDoubleMember("highestValue"));
    if (node.hasMember("currentRawValue"))
        cachedCurrentRawValue = fromFixedPoint(node.getDoubleMember("currentRawValue"));
    if (node.hasMember("logFrequency")) cachedLogFrequency = node.getStringMember("logFrequency");
    if (node.hasMember("reportFrequency"))
        cachedReportFrequency = node.getStringMember("reportFrequency");
    if (node.hasMember("advMode")) cachedAdvMode = node.getIntMember("advMode");
    if (node.hasMember("calibrationParam"))
        cachedCalibrationParam = node.getStringMember("calibrationParam");
    if (node.hasMember("resolution"))
        cachedResolution = fromFixedPoint(node.getDoubleMember("resolution"));
    if (node.hasMember("sensorState")) cachedSensorState = node.getIntMember("sensorState");
    TarnFunction::parseAttributes(node);
}

// A typed callback takes the place of the base class delivery; the two do not both run.
void TarnSensor::deliverValue(const std::string &value) {
    SensorValueCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Copied under the lock and called after its release, so a slow callback does not block
        // other users of the sensor, and replacing the callback meanwhile does not destroy the one
        // running.
        callback = sensorValueCallback;
    }
    if (callback) {
        callback(this, value);
        return;
    }
    TarnFunction::deliverValue(value);
}

int32_t TarnSensor::setSensorValueCallback(SensorValueCallback callback) {
    return tarnRegisterTypedCallback(*this, lock, cachedAdvertisedValue, sensorValueCallback,
                                     std::move(callback));
}

// Ready means online with a state of 0. The state starts at SENSORSTATE_INVALID, so a sensor that
// has never sent one is not ready.
bool TarnSensor::isSensorReady() {
    if (!isOnline()) return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    return cachedSensorState == 0;
}

int32_t TarnSensor::startDataLogger() {
    return switchDataLogger("api/dataLogger/recording?recording=1", "unable to start datalogger");
}

int32_t TarnSensor::stopDataLogger() {
    return switchDataLogger("api/dataLogger/recording?recording=0", "unable to stop datalogger");
}

// Success means that some text came back; its content is not examined. The error code is returned
// as well as raised, for callers running with exceptions disabled.
int32_t TarnSensor::switchDataLogger(const std::string &path, const char *failure) {
    std::string body = download(path);
    // With exceptions disabled a failed download comes back as the invalid text, which must
    // not pass for a reply.
    if (body.empty() || body == TARN_INVALID_STRING) {
        raiseError(TARN_IO_ERROR, failure);
        return TARN_IO_ERROR;
    }
    return 0;
}

int32_t TarnSensor::setTimedReportCallback(TimedReportCallback callback) {
    if (callback) {
        // The answer is not used: a sensor that is offline now is registered all the same.
        isOnline();
        TarnAPI::addTimedReportFunction(this);
    } else {
        TarnAPI::removeTimedReportFunction(this);
    }
    // Taken only after the registration has changed. A report arriving in between may find no
    // callback yet, which deliverTimedReport accepts.
    std::lock_guard<std::recursive_mutex> guard(lock);
    timedReportCallback = std::move(callback);
    return 0;
}

// Copies the callback under the lock and calls it outside, as deliverValue does. Without a
// callback the measure is dropped.
void TarnSensor::deliverTimedReport(const TarnMeasure &measure) {
    TimedReportCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        callback = timedReportCallback;
    }
    if (callback) callback(this, measure);
}

// Entry point for registered sensors: the raw bytes are decoded first, then delivered. Both steps
// are virtual, so a derived class can replace either one.
void TarnSensor::handleTimedReport(double timestamp, double duration,
                                   const std::vector<int32_t> &report) {
    deliverTimedReport(decodeTimedReport(timestamp, duration, report));
}

// The lock covers both the refresh and the read, so another thread cannot change the field between
// them. A failed refresh gives the invalid value, not the older cached one. The getters below
// follow the same pattern.
std::string TarnSensor::unit() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedUnit : TARN_INVALID_STRING;
}

// Already converted to three decimals by parseAttributes. Test for failure by comparing with
// CURRENTVALUE_INVALID, since negative readings are valid.
double TarnSensor::currentValue() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedCurrentValue : CURRENTVALUE_INVALID;
}

double TarnSensor::lowestValue() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedLowestValue : LOWESTVALUE_INVALID;
}

double TarnSensor::highestValue() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedHighestValue : HIGHESTVALUE_INVALID;
}

double TarnSensor::currentRawValue() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedCurrentRawValue : CURRENTRAWVALUE_INVALID;
}

std::string TarnSensor::logFrequency() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedLogFrequency : TARN_INVALID_STRING;
}

std::string TarnSensor::reportFrequency() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedReportFrequency : TARN_INVALID_STRING;
}

int32_t TarnSensor::advMode() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedAdvMode : ADVMODE_INVALID;
}

// The text as the device sent it; afterParse holds its decoded form in the cal fields.
std::string TarnSensor::calibrationParam() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedCalibrationParam : TARN_INVALID_STRING;
}

// Once afterParse has run this is above zero, because a zero or missing resolution is replaced by
// 0.0001.
double TarnSensor::resolution() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedResolution : RESOLUTION_INVALID;
}

int32_t TarnSensor::sensorState() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedSensorState : SENSORSTATE_INVALID;
}
