// TarnSensor: decoding the device's calibration parameters after each load, applying them,
// and writing new calibration points.
#include "objects/tarnsensor.h"

#include "core/tarnerror.h"
#include "objects/tarnapi.h"
#include "objects/tarnsensor_codec.h"

#include <algorithm>
#include <cmath>

namespace {

// Shared by encodePoints and loadCalibrationPoints, which raise it with TARN_NOT_SUPPORTED when
// the device's calibration cannot be read.
const char *const kFormatMismatch =
    "Calibration parameters format mismatch. Please upgrade your library or firmware.";

// Calibration types above the decimal range mean "this many points minus ten", capped at 5.
size_t compactNumberLimit(int32_t calibrationType) {
    int64_t points = calibrationType;
    // Types 11 to 20 stand for 1 to 10 points, and anything above 20 for 5.
    if (points > 10) points = points > 20 ? 5 : points - 10;
    // Three leading numbers plus a raw and a reference value per point: type 3 and type 13 both
    // allow 9, type 30 allows 13. Negative types must not wrap around in the unsigned result,
    // hence the floor of 0.
    return static_cast<size_t>(std::max<int64_t>(0, 2 * points + 3));
}

} // namespace

// Rebuilds the calibration state from the cached attributes. It starts as unusable (-1), so a
// decoder that gives up early needs no cleanup. The -1 in calScale also differs from the initial
// 0, which tells later calls that parsing has taken place.
int32_t TarnSensor::afterParse() {
    calType = -1;
    calScale = -1;
    calPar.clear();
    calRaw.clear();
    calRef.clear();
    calHandler = nullptr;
    // Keeps the division away from zero and from the negative invalid marker. A resolution of 0.01
    // gives an iresol of 100.
    if (cachedResolution > 0) {
        iresol = std::floor(1.0 / cachedResolution + 0.5);
    } else {
        iresol = 10000;
        cachedResolution = 0.0001;
    }
    const std::string &param = cachedCalibrationParam;
    // A device that never sent its parameters has no calibration we could apply; decoding
    // the placeholder text would invent a calibration type.
    if (param.empty() || param == "0" || param == TARN_INVALID_STRING) {
        calType = 0;
    } else if (param.find(',') == std::string::npos) {
        // The comma tells the encodings apart: the compact one has none.
        decodeCompactCalibration(param);
    } else {
        decodeDecimalCalibration(param);
    }
    return 0;
}

// Expects a decimal exponent, an offset, then optionally a type followed by raw and reference
// pairs. Fewer than two numbers leave the calibration unusable, and exactly two mean that there is
// none.
void TarnSensor::decodeCompactCalibration(const std::string &text) {
    std::vector<int32_t> p = tarnDecodeCompactCalibration(text);
    if (p.size() < 2) return;
    calOffset = 0;
    calScale = 1;
    calDecExp = 1;
    // Past 10^309 the product is infinite anyway.
    for (int32_t k = 0; k < std::min(p[0], 400); ++k) calDecExp *= 10;
    if (p.size() == 2) {
        calType = 0;
        return;
    }
    calType = p[2];
    calHandler = TarnAPI::calibrationHandler(calType);
    // Numbers beyond what the type allows are cut before pairing, so they cannot become extra
    // points.
    if (p.size() > compactNumberLimit(calType)) p.resize(compactNumberLimit(calType));
    // Stops before an unpaired last number, which keeps calRaw and calRef the same length.
    for (size_t i = 3; i + 1 < p.size(); i += 2) {
        calPar.push_back(p[i]);
        calPar.push_back(p[i + 1]);
        calRaw.push_back(tarnDecimal16(p[i]));
        calRef.push_back(tarnDecimal16(p[i + 1]));
    }
}

// Works on numbers in thousandths, so a first number of 30000 means type 30, and 20500 is a value
// of 20.5.
void TarnSensor::decodeDecimalCalibration(const std::string &text) {
    std::vector<int32_t> p = tarnDecodeDecimalCalibration(text);
    if (p.empty()) return;
    int32_t type = p[0] / 1000;
    // From 30 on a type needs a registered handler. Types 1 to 29 are not accepted in this
    // encoding; returning here leaves calType at -1.
    if (type >= 30) {
        TarnCalibrationHandler handler = TarnAPI::calibrationHandler(type);
        if (!handler) return;
        calHandler = handler;
    } else if (type > 0) {
        return;
    }
    calType = type;
    calOffset = 0;
    calScale = 1000;
    calPar.assign(p.begin() + 1, p.end());
    for (size_t i = 1; i + 1 < p.size(); i += 2) {
        calRaw.push_back(p[i] / 1000.0);
        calRef.push_back(p[i + 1] / 1000.0);
    }
}

// Without a handler the value passes unchanged, whereas applyCalibration reports DATA_INVALID. The
// caller must hold the lock.
double TarnSensor::calibrated(double value) const {
    if (calType == 0 || !calHandler) return value;
    return calHandler(value, calType, calPar, calRaw, calRef);
}

double TarnSensor::applyCalibration(double rawValue) {
    if (rawValue == DATA_INVALID) return rawValue;
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Tested before the handler, because an uncalibrated sensor has none and its raw value is
    // already the result.
    if (calType == 0) return rawValue;
    if (calType < 0 || !calHandler) return DATA_INVALID;
    return calHandler(rawValue, calType, calPar, calRaw, calRef);
}

double TarnSensor::decodeRaw(double value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return calibrated(value);
}

// Goes through the virtual decodeRaw, so overriding that one changes averages too.
double TarnSensor::decodeAverage(double value) {
    return decodeRaw(value);
}

int32_t TarnSensor::encodePoints(const std::vector<double> &rawValues,
                                 const std::vector<double> &refValues, std::string &text) {
    // Set first so that an early exit leaves the invalid marker in text.
    text = TARN_INVALID_STRING;
    if (rawValues.size() != refValues.size()) {
        raiseError(TARN_INVALID_ARGUMENT, "Invalid calibration parameters (size mismatch)");
        return TARN_INVALID_ARGUMENT;
    }
    if (rawValues.empty()) {
        // "0" is the text afterParse reads as no calibration, so empty lists clear it.
        text = "0";
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    // 0 means never parsed; a load is needed before the device's format can be judged.
    if (calScale == 0) {
        int32_t rc = loadAttributes(TarnAPI::context().cacheValidityMs);
        if (rc < 0) return rc;
    }
    if (calType < 0 || calScale < 0) {
        text = "0";
        raiseError(TARN_NOT_SUPPORTED, kFormatMismatch);
        return TARN_NOT_SUPPORTED;
    }
    text = formatString("%d", 30);
    // One point of 10.5 and 11 gives "30,10.5,11". The %g format keeps six significant digits.
    for (size_t i = 0; i < rawValues.size(); ++i)
        text += formatString(",%g,%g", rawValues[i], refValues[i]);
    return 0;
}

// Drops the code, so after a failure the caller sees only "0" or the invalid marker.
std::string TarnSensor::encodeCalibrationPoints(const std::vector<double> &rawValues,
                                                const std::vector<double> &refValues) {
    std::string text;
    encodePoints(rawValues, refValues, text);
    return text;
}

int32_t TarnSensor::calibrateFromPoints(const std::vector<double> &rawValues,
                                        const std::vector<double> &refValues) {
    // Held from encoding to writing; the lock is recursive, so encodePoints can take it again.
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::string text;
    // Points that could not be encoded are not written: the fallback texts would erase the
    // device's calibration or store the invalid marker in it.
    int32_t rc = encodePoints(rawValues, refValues, text);
    if (rc < 0) return rc;
    return writeAttribute("calibrationParam", text);
}

// Both lists are emptied first and stay so on failure. A failed load is reported as
// TARN_DEVICE_NOT_FOUND whatever its own code was.
int32_t TarnSensor::loadCalibrationPoints(std::vector<double> &rawValues,
                                          std::vector<double> &refValues) {
    rawValues.clear();
    refValues.clear();
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (calScale == 0 && loadAttributes(TarnAPI::context().cacheValidityMs) < 0)
        return TARN_DEVICE_NOT_FOUND;
    if (calType < 0) {
        raiseError(TARN_NOT_SUPPORTED, kFormatMismatch);
        return TARN_NOT_SUPPORTED;
    }
    rawValues = calRaw;
    refValues = calRef;
    return 0;
}
