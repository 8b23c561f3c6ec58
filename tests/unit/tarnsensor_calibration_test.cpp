/*
 * Checks how a sensor's calibration text becomes raw and reference points, corrects values and is
 * written back. The codec and handler tests cover number formats and interpolation alone. The
 * sensor tests join them: parseAttributes() and afterParse() take in the text, and the handler
 * registered for its type corrects values. Encoding reuses the type of the loaded text, so a
 * sensor has to be loaded before it can encode. Handlers and the exception switch belong to
 * TarnAPI, not to one sensor, so they outlast a single test.
 */
#include "objects/tarnsensor.h"

#include "objects/tarnapi.h"
#include "objects/tarncalibration.h"
#include "objects/tarnsensor_codec.h"
#include "tests/unit/functions_test_panel.h"

#include "functions/tarnquadraturedecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Numbers = std::vector<int32_t>;
using Points = std::vector<double>;

// Three bytes make one number, lowest digit first, each counted from the character 0 with weights
// 1, 32 and 1024: "120" is 1 + 2 * 32 = 65. The letter a repeats the value just before, * is 0, X
// is 65535 and Y is 32767.
TEST(SensorCalibrationCodec, CompactText) {
    struct Case {
        std::string text;
        Numbers values;
    } cases[] = {
        {"120a*X", {65, 65, 0, 65535}},
        {"a*", {0, 0}},           // a reference before any value
        {"Yc", {32767, 0}},       // a reference further back than the values go
        {"000z00", {0, 0}},       // a letter starts no group; two bytes make none
        {"10z", {1 + 44 * 1024}}, // z stands for the digit after [
        {"^^^b", {46 + 46 * 32 + 46 * 1024, 0}},
        {"12", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(tarnDecodeCompactCalibration(c.text), c.values) << c.text;
}

// Values come back in thousandths, so "1.5" is 1500, and digits beyond the third are cut off, not
// rounded.
TEST(SensorCalibrationCodec, DecimalText) {
    struct Case {
        std::string text;
        Numbers thousandths;
    } cases[] = {
        {"30,1.5,1.6", {30000, 1500, 1600}},
        {"-2.5,0.125", {-2500, 125}},
        {"1.23456", {1234}},              // past the third decimal digits are ignored
        {" x7 ; 8.", {7000, 8000}},       // anything else separates
        {"1.2.3", {1200, 3000}},          // the second point ends the number
        {"1-2", {1000, 2000}},            // the byte that ends a number goes with it
        {"5,-", {5000}},                  // a sign at the end stops
        {"99999999999999", {2147483647}}, // saturates instead of overflowing
        {"-99999999999999", {-2147483647 - 1}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tarnDecodeDecimalCalibration(c.text), c.thousandths) << c.text;
}

// In the positive rows the low 11 bits are the digits and the next 4 an exponent offset by 6:
// 0x3801 has exponent 7 and digits 1, so 1 * 10^(7 - 6) = 10. A negative code is not the positive
// one with a sign bit added: 0xB001 is -1000, though 0x3001 is 1.
TEST(SensorCalibrationCodec, SixteenBitDecimals) {
    struct Case {
        int32_t w;
        double value;
    } cases[] = {
        {0x0805, 5e-5}, {0x3001, 1.0},      {0x3801, 10.0},    {0x300C, 12.0}, {0x0000, 0.0},
        {0x8000, 0.0},  {0x7FFF, 2.047e12}, {0xB001, -1000.0}, {0x13001, 1.0},
    };
    for (const Case &c : cases) EXPECT_DOUBLE_EQ(tarnDecimal16(c.w), c.value) << std::hex << c.w;
}

// The handler adds an offset, reference minus raw, interpolated between points: offsets 1 and 2 at
// 0 and 10 give 1.5 at 5, so 6.5. With type 2 the third point is dropped, so 25 gets the offset 10
// of the point at 10 and becomes 35.
TEST(SensorCalibrationHandler, LinearBetweenPoints) {
    struct Case {
        int32_t type;
        Points raw, ref;
        double x, expected;
    } cases[] = {
        {30, {0, 10}, {1, 12}, -5, -4}, // below the first point: its offset
        {30, {0, 10}, {1, 12}, 0, 1},
        {30, {0, 10}, {1, 12}, 5, 6.5}, // interpolated
        {30, {0, 10}, {1, 12}, 10, 12},
        {30, {0, 10}, {1, 12}, 20, 22}, // beyond the last: its offset
        {30, {0, 10, 20}, {0, 20, 20}, 15, 20},
        {2, {0, 10, 20}, {0, 20, 20}, 25, 35}, // type 2 uses two points only
        {12, {0, 10, 20}, {0, 20, 20}, 25, 35},
        {30, {}, {}, 7, 7},
        {30, {0, 10}, {1}, 10, 11}, // a reference list shorter than the raw one
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(tarnLinearCalibrationHandler(c.x, c.type, {}, c.raw, c.ref), c.expected)
            << "type " << c.type << " x " << c.x;
}

class SensorCalibration : public ::testing::Test {
  protected:
    void SetUp() override {
        // Types 25 and 40 are not registered here; the tests use them as types without a handler.
        for (int32_t type = 0; type <= 20; ++type)
            TarnAPI::registerCalibrationHandler(type, tarnLinearCalibrationHandler);
        TarnAPI::registerCalibrationHandler(30, tarnLinearCalibrationHandler);
    }
    // Several tests switch exceptions off; left that way, later tests that expect a throw would
    // fail.
    void TearDown() override { TarnAPI::enableExceptions(); }

    // A sensor as a load with this calibration text (none: the key is absent) leaves it.
    static void load(TarnSensor &sensor, const char *param) {
        // The text goes in unescaped, so it must hold no quote or backslash.
        std::string json = param ? std::string(R"({"calibrationParam":")") + param + "\"}" : "{}";
        TarnJSONObject node(json, 0, static_cast<int32_t>(json.size()));
        node.parseNode();
        sensor.parseAttributes(node);
        sensor.afterParse();
    }
};

constexpr double kInvalid = TarnSensor::DATA_INVALID;

// Compact points: 16-bit decimals 1.0, 2.0, 10.0 and 12.0 as three-digit groups.
const std::string kCompactPoints = "10<20<10><0<";
const std::string kCompactExtraPoint = "10?10?";
// An empty text is a case of its own, so a missing key needs a distinct marker.
const std::string kAbsent = "(absent)";

// After the type, numbers alternate raw and reference: "30,0,1,10,12" gives raw 0 and 10,
// reference 1 and 12, and a leftover number is ignored. In the compact rows 5 lies 4/9 of the way
// from 1 to 10, so its offset, between 1 and 2, is 1 + 4/9.
TEST_F(SensorCalibration, ParametersDecodeIntoPointsAndApply) {
    struct Case {
        std::string param;  // kAbsent: the key is left out
        int32_t loadResult; // of loadCalibrationPoints
        Points raw, ref;
        double at5;
    } cases[] = {
        {kAbsent, 0, {}, {}, 5},
        {"", 0, {}, {}, 5},
        {"0", 0, {}, {}, 5},
        {"30,0,1,10,12", 0, {0, 10}, {1, 12}, 6.5},
        {"30,0,1,10,12,20", 0, {0, 10}, {1, 12}, 6.5},
        {"30.4,0.5,0.75", 0, {0.5}, {0.75}, 5.25},
        {"0,1,2", 0, {1}, {2}, 5},        // type 0: points kept, not applied
        {"25,0,1", -3, {}, {}, kInvalid}, // types 1 to 29 are not decimal
        {"40,0,1", -3, {}, {}, kInvalid}, // no handler for type 40
        {"-1000,0,1", -3, {}, {}, kInvalid},
        {",,", -3, {}, {}, kInvalid},  // no numbers at all
        {"120", -3, {}, {}, kInvalid}, // one compact number
        {"**", 0, {}, {}, 5},          // two: no calibration
        {"**200", 0, {}, {}, 5},       // type 2 without points
        {"**200" + kCompactPoints, 0, {1, 10}, {2, 12}, 5 + 1 + 4.0 / 9},
        {"**<00" + kCompactPoints + kCompactExtraPoint,
         0,
         {1, 10},
         {2, 12},
         5 + 1 + 4.0 / 9}, // type 12: two points at most
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param);
        TarnSensor sensor("probe");
        TarnAPI::disableExceptions();
        load(sensor, c.param == kAbsent ? nullptr : c.param.c_str());
        // The 99s show that a load empties both lists even when it fails or finds no points.
        Points raw{99}, ref{99};
        EXPECT_EQ(sensor.loadCalibrationPoints(raw, ref), c.loadResult);
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(ref, c.ref);
        EXPECT_DOUBLE_EQ(sensor.applyCalibration(5), c.at5);
        EXPECT_EQ(sensor.applyCalibration(kInvalid), kInvalid);
    }
}

TEST_F(SensorCalibration, RawValuesAndReportsFollowTheHandler) {
    TarnSensor sensor("probe");
    load(sensor, "30,0,1,10,12");
    EXPECT_DOUBLE_EQ(sensor.decodeRaw(5), 6.5);
    EXPECT_DOUBLE_EQ(sensor.decodeAverage(20), 22);
    load(sensor, "0,0,1,10,12");
    EXPECT_DOUBLE_EQ(sensor.decodeRaw(5), 5) << "type 0 leaves values as they are";
    // decodeRaw() passes 5 through here, whereas applyCalibration() gives the invalid value for
    // the same text.
    load(sensor, "25,0,1");
    EXPECT_DOUBLE_EQ(sensor.decodeRaw(5), 5) << "without a handler values pass unchanged";
}

TEST_F(SensorCalibration, PointsEncodeForTheDevice) {
    TarnSensor sensor("probe");
    // What the encoder takes from this text is the type 30; the points are replaced.
    load(sensor, "30,0,0,1,1");
    EXPECT_EQ(sensor.encodeCalibrationPoints({0.5}, {0.6}), "30,0.5,0.6");
    EXPECT_EQ(sensor.encodeCalibrationPoints({0, 10}, {0.1, 10.2}), "30,0,0.1,10,10.2");
    EXPECT_EQ(sensor.encodeCalibrationPoints({}, {}), "0");
    try {
        sensor.encodeCalibrationPoints({1, 2}, {1});
        ADD_FAILURE() << "lists of different lengths";
    } catch (const TarnAPI_Exception &e) {
        EXPECT_EQ(e.errorCode, TARN_INVALID_ARGUMENT);
        EXPECT_STREQ(e.what(), "Invalid calibration parameters (size mismatch)");
    }

    const char *mismatch =
        "Calibration parameters format mismatch. Please upgrade your library or firmware.";
    for (const char *unusable : {"0", "25,0,1"}) {
        load(sensor, unusable);
        try {
            sensor.encodeCalibrationPoints({1}, {2});
            ADD_FAILURE() << unusable;
        } catch (const TarnAPI_Exception &e) {
            EXPECT_EQ(e.errorCode, TARN_NOT_SUPPORTED);
            EXPECT_STREQ(e.what(), mismatch);
        }
        TarnAPI::disableExceptions();
        // Without exceptions the same failure returns "0", which loads as no calibration, so the
        // error type has to be looked at too.
        EXPECT_EQ(sensor.encodeCalibrationPoints({1}, {2}), "0");
        EXPECT_EQ(sensor.getLastErrorType(), TARN_NOT_SUPPORTED);
        // The next round expects a throw again.
        TarnAPI::enableExceptions();
    }
}

using SensorCalibrationWrite = functionstest::FunctionsTest;

TEST_F(SensorCalibrationWrite, PointsAreWrittenOnlyWhenTheyEncode) {
    devices.documents[objtest::kKnob] =
        R"({"module":{},"quadratureDecoder1":{"calibrationParam":"30,0,0,1,1"}})";
    TarnQuadratureDecoder *decoder =
        TarnQuadratureDecoder::find("KNOBDECK-0A1B2.quadratureDecoder1");
    ASSERT_EQ(decoder->calibrateFromPoints({0.5, 2}, {0.6, 2.5}), 0);
    EXPECT_EQ(written("quadratureDecoder1", "calibrationParam"),
              std::vector<std::string>{"30,0.5,0.6,2,2.5"});

    // A device whose calibration this library cannot read keeps it: nothing is written.
    devices.documents[objtest::kKnob] =
        R"({"module":{},"quadratureDecoder1":{"calibrationParam":"25,1,2"}})";
    // Dropping the cache and asking isOnline() makes the decoder read the new text; otherwise it
    // could still encode with type 30 from the earlier load.
    decoder->invalidateCache();
    decoder->isOnline();
    TarnAPI::disableExceptions();
    EXPECT_EQ(decoder->calibrateFromPoints({1}, {2}), TARN_NOT_SUPPORTED);
    // Unequal lists are reported as such even though the format is unusable too.
    EXPECT_EQ(decoder->calibrateFromPoints({1, 2}, {2}), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(written("quadratureDecoder1", "calibrationParam").size(), 1u);
}

TEST_F(SensorCalibrationWrite, ANeverLoadedSensorLoadsBeforeEncoding) {
    devices.documents[objtest::kKnob] =
        R"({"module":{},"quadratureDecoder1":{"calibrationParam":"30,0,0"}})";
    TarnQuadratureDecoder *decoder =
        TarnQuadratureDecoder::find("KNOBDECK-0A1B2.quadratureDecoder1");
    // Nothing loaded the decoder before this call, so the type 30 in the result shows that
    // encoding fetched the attributes itself.
    EXPECT_EQ(decoder->encodeCalibrationPoints({1}, {2}), "30,1,2");

    TarnAPI::disableExceptions();
    TarnQuadratureDecoder *absent = TarnQuadratureDecoder::find("nowhere");
    EXPECT_EQ(absent->encodeCalibrationPoints({1}, {2}), "!INVALID!");
    Points raw{1}, ref{1};
    EXPECT_EQ(absent->loadCalibrationPoints(raw, ref), TARN_DEVICE_NOT_FOUND);
    EXPECT_TRUE(raw.empty() && ref.empty());
}

} // namespace
