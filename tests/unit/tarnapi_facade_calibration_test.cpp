#include "objects/tarnapi.h"
#include "objects/tarncalibration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FacadeCalibration, LinearHandlerInterpolatesBetweenPoints) {
    const std::vector<double> raw = {0, 10}, ref = {1, 12};
    struct Case {
        double x, expected;
    } cases[] = {{-5, -4}, {0, 1}, {5, 6.5}, {10, 12}, {20, 22}};
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(tarnLinearCalibrationHandler(c.x, 30, {}, raw, ref), c.expected) << c.x;
    // Type 12 uses at most two points; a third is ignored.
    EXPECT_DOUBLE_EQ(tarnLinearCalibrationHandler(20, 12, {}, {0, 10, 15}, {1, 12, 100}), 22);
    // Lists of unequal length or no points at all are not read past their ends.
    EXPECT_DOUBLE_EQ(tarnLinearCalibrationHandler(20, 30, {}, {0}, {1, 12}), 21);
    EXPECT_DOUBLE_EQ(tarnLinearCalibrationHandler(3, 30, {}, {}, {}), 3);
}

TEST(FacadeCalibration, InitializeRegistersTheLinearHandler) {
    std::string errmsg;
    ASSERT_EQ(TarnAPI::initialize(errmsg), 0) << errmsg;
    for (int32_t type : {0, 11, 20, 30})
        EXPECT_EQ(TarnAPI::calibrationHandler(type), &tarnLinearCalibrationHandler) << type;
    for (int32_t type : {21, 29, 31}) EXPECT_EQ(TarnAPI::calibrationHandler(type), nullptr) << type;
    TarnAPI::release();
    EXPECT_EQ(TarnAPI::calibrationHandler(30), nullptr);
}

} // namespace
