/*
 * Checks how a sensor turns the numbers of a timed report into a measure with times, minimum,
 * average and maximum. The values are decoded first and then corrected by the sensor's
 * calibration, and handleTimedReport() passes the measure to the callback if one is set. A sensor
 * remembers when its last report ended, so the order of reports given to one sensor matters.
 */
#include "objects/tarnsensor.h"

#include "objects/tarnapi.h"
#include "objects/tarncalibration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int32_t>;

// Without a handler for type 30 the text would correct nothing, so one is registered before the
// load.
void calibrate(TarnSensor &sensor, const std::string &param) {
    TarnAPI::registerCalibrationHandler(30, tarnLinearCalibrationHandler);
    std::string json = R"({"calibrationParam":")" + param + "\"}";
    TarnJSONObject node(json, 0, static_cast<int32_t>(json.size()));
    node.parseNode();
    sensor.parseAttributes(node);
    sensor.afterParse();
}

// Averages are signed, low byte first, in thousandths. In the longer forms the second number holds
// each field's length less one, two bits apiece for average, minimum and maximum: 0x25 means 2, 2
// and 3 bytes, so the average is 10, the minimum 10 below it and the maximum 20 above.
TEST(SensorTimedReport, ValuesOfEachReportForm) {
    struct Case {
        const char *what;
        Bytes report;
        double minimum, average, maximum;
    } cases[] = {
        {"average, minimum and maximum", {1, 0x01, 0xE8, 0x03, 0x0A, 0x14}, 0.99, 1.0, 1.02},
        {"a negative three-byte average",
         {1, 0x02, 0x18, 0xFC, 0xFF, 0x00, 0x00},
         -1.0,
         -1.0,
         -1.0},
        {"wide offsets", {2, 0x25, 0x10, 0x27, 0x10, 0x27, 0x20, 0x4E, 0x00}, 0, 10, 30},
        {"fields cut by the end of the report", {1, 0x3F, 0xA0, 0x86, 0x01, 0x00}, 100, 100, 100},
        {"one negative byte", {0, 0xFF}, -0.001, -0.001, -0.001},
        {"two bytes", {0, 0xE8, 0x03}, 1.0, 1.0, 1.0},
        {"four bytes, negative", {0, 0x18, 0xFC, 0xFF, 0xFF}, -1.0, -1.0, -1.0},
        {"the format byte alone", {0}, 0, 0, 0},
        {"nothing at all", {}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        TarnSensor sensor("probe");
        TarnMeasure m = sensor.decodeTimedReport(1000, 1, c.report);
        EXPECT_DOUBLE_EQ(m.minValue(), c.minimum) << c.what;
        EXPECT_DOUBLE_EQ(m.averageValue(), c.average) << c.what;
        EXPECT_DOUBLE_EQ(m.maxValue(), c.maximum) << c.what;
    }
}

// A report without duration starts where the previous one ended: the second runs from 1000.25 to
// 1001.5. Rounding goes to the nearest second, halves upwards, so 1002.5 gives 1003.
TEST(SensorTimedReport, ReportsWithoutDurationFollowThePreviousOne) {
    struct Step {
        double timestamp, duration;
        double start;
        int64_t startRounded, endRounded;
    } steps[] = {
        {1000.25, 0, 1000.25, 1000, 1000}, // the first has nothing to follow
        {1001.5, 0, 1000.25, 1000, 1002},
        {1005.0, 2.5, 1002.5, 1003, 1005},
        {1006.0, 0, 1005.0, 1005, 1006},
    };
    TarnSensor sensor("probe");
    for (const Step &s : steps) {
        TarnMeasure m = sensor.decodeTimedReport(s.timestamp, s.duration, {0, 1});
        EXPECT_DOUBLE_EQ(m.startTime(), s.start) << s.timestamp;
        EXPECT_DOUBLE_EQ(m.endTime(), s.timestamp);
        EXPECT_EQ(m.startTimeRounded(), s.startRounded) << s.timestamp;
        EXPECT_EQ(m.endTimeRounded(), s.endRounded) << s.timestamp;
    }
}

TEST(SensorTimedReport, CalibratedSensorsCorrectEveryValue) {
    TarnSensor sensor("probe");
    calibrate(sensor, "30,0,1,10,12");
    // Raw values 4, 5 and 6 each get their own offset, rising from 1 at 0 to 2 at 10: 4 becomes
    // 5.4.
    TarnMeasure full =
        sensor.decodeTimedReport(10, 1, {1, 0x15, 0x88, 0x13, 0xE8, 0x03, 0xE8, 0x03});
    EXPECT_DOUBLE_EQ(full.averageValue(), 5 + 1.5);
    EXPECT_DOUBLE_EQ(full.minValue(), 4 + 1.4);
    EXPECT_DOUBLE_EQ(full.maxValue(), 6 + 1.6);
    TarnMeasure single = sensor.decodeTimedReport(11, 1, {0, 0x20, 0x4E});
    EXPECT_DOUBLE_EQ(single.averageValue(), 22);

    // Delivered through the facade's entry, to the sensor's callback.
    std::vector<double> delivered;
    sensor.setTimedReportCallback([&](TarnSensor *s, TarnMeasure m) {
        delivered.push_back(s == &sensor ? m.maxValue() : 0);
    });
    // Raw 0 is corrected to 1; the second report, after the callback is removed, must add nothing.
    sensor.handleTimedReport(12, 1, {0, 0x00});
    sensor.setTimedReportCallback(nullptr);
    sensor.handleTimedReport(13, 1, {0, 0x00});
    EXPECT_EQ(delivered, std::vector<double>{1});
}

// The start is 1e300 - 2e300 = -1e300. Casting a double outside the range of int64_t is undefined
// in C++, so rounding has to clamp first.
TEST(SensorTimedReport, HugeTimesSaturateWhenRounded) {
    TarnSensor sensor("probe");
    TarnMeasure m = sensor.decodeTimedReport(1e300, 2e300, {0, 1});
    EXPECT_EQ(m.endTimeRounded(), INT64_MAX);
    EXPECT_EQ(m.startTimeRounded(), INT64_MIN);
}

} // namespace
