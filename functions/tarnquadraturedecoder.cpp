/*
 * Adds speed, decoding mode and edges per cycle to a sensor whose value is a position.
 * parseAttributes stores the three in cached fields, and the getters return them after a refresh
 * if stale, or the invalid constant if that fails. Values and timed reports each go to a typed
 * callback if one is set, otherwise to TarnSensor. Setting the position goes the other way, as
 * fixed-point text written to "currentValue".
 */
#include "functions/tarnquadraturedecoder.h"

#include "core/tarnerror.h"
#include "objects/tarnapi.h"
#include "objects/tarnsensor_typed_callback.h"

#include <cinttypes>
#include <cmath>
#include <memory>

TarnQuadratureDecoder::TarnQuadratureDecoder(const std::string &name)
    : TarnSensor("QuadratureDecoder", name) {}

TarnQuadratureDecoder::~TarnQuadratureDecoder() = default;

TarnQuadratureDecoder *TarnQuadratureDecoder::find(const std::string &name) {
    return static_cast<TarnQuadratureDecoder *>(findInCache("QuadratureDecoder", name, [&] {
        return std::unique_ptr<TarnFunction>(std::make_unique<TarnQuadratureDecoder>(name));
    }));
}

void TarnQuadratureDecoder::parseAttributes(const TarnJSONObject &node) {
    // Converted on arrival, so cachedSpeed holds the final unit and speed() returns it unchanged.
    // A member absent from the node leaves its field as it was.
    if (node.hasMember("speed")) cachedSpeed = fromFixedPoint(node.getDoubleMember("speed"));
    if (node.hasMember("decoding")) cachedDecoding = node.getIntMember("decoding");
    if (node.hasMember("edgesPerCycle")) cachedEdgesPerCycle = node.getIntMember("edgesPerCycle");
    TarnSensor::parseAttributes(node);
}

void TarnQuadratureDecoder::deliverValue(const std::string &value) {
    DecoderValueCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        callback = decoderValueCallback;
    }
    if (callback) {
        callback(this, value);
        return;
    }
    TarnSensor::deliverValue(value);
}

void TarnQuadratureDecoder::deliverTimedReport(const TarnMeasure &measure) {
    DecoderTimedReportCallback callback;
    {
        // The callback is copied under the lock and called after its release, so application code
        // does not run inside this guard.
        std::lock_guard<std::recursive_mutex> guard(lock);
        callback = decoderTimedReportCallback;
    }
    if (callback) {
        callback(this, measure);
        return;
    }
    TarnSensor::deliverTimedReport(measure);
}

int32_t TarnQuadratureDecoder::setValueCallback(DecoderValueCallback callback) {
    return tarnRegisterTypedCallback(*this, lock, cachedAdvertisedValue, decoderValueCallback,
                                     std::move(callback));
}

int32_t TarnQuadratureDecoder::setTimedReportCallback(DecoderTimedReportCallback callback) {
    // The test must come before the move below, after which callback can no longer be relied on.
    if (callback)
        TarnAPI::addTimedReportFunction(this);
    else
        TarnAPI::removeTimedReportFunction(this);
    std::lock_guard<std::recursive_mutex> guard(lock);
    decoderTimedReportCallback = std::move(callback);
    return 0;
}

bool TarnQuadratureDecoder::fixedPointText(double value, std::string &text) {
    // Adding 0.5 before floor sends halves upward for both signs: 1.5 gives 98304, while
    // -0.5/65536 gives 0 rather than -1.
    double scaled = std::floor(value * 65536.0 + 0.5);
    // 2^63 is the first value that no longer fits; the comparisons also refuse NaN.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) return false;
    // The cast is defined only for values inside the range just checked. On refusal text is left
    // untouched.
    text = formatString("%" PRId64, static_cast<int64_t>(scaled));
    return true;
}

int32_t TarnQuadratureDecoder::setCurrentValue(double value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::string text;
    // A position of 2^47 or more scales to at least 2^63 and is refused here, before anything is
    // written to the device.
    if (!fixedPointText(value, text)) {
        raiseError(TARN_INVALID_ARGUMENT, formatString("invalid position %g", value));
        return TARN_INVALID_ARGUMENT;
    }
    return writeAttribute("currentValue", text);
}

double TarnQuadratureDecoder::speed() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedSpeed : SPEED_INVALID;
}

int32_t TarnQuadratureDecoder::decoding() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedDecoding : DECODING_INVALID;
}

int32_t TarnQuadratureDecoder::edgesPerCycle() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? cachedEdgesPerCycle : EDGESPERCYCLE_INVALID;
}
