/*
 * Walks the calibration points upwards from the first, carrying the offset (reference minus raw)
 * reached so far, and adds it to x; the raw points must therefore be in ascending order.
 */
#include "objects/tarncalibration.h"

#include <algorithm>

double tarnLinearCalibrationHandler(double x, int32_t calType, const std::vector<int32_t> &,
                                    const std::vector<double> &calRaw,
                                    const std::vector<double> &calRef) {
    // From 30 up the whole reference list counts; below that the last digit of calType gives the
    // number of points, so 12 uses two.
    size_t count = calType >= 30 ? calRef.size()
                                 : std::min({calRef.size(), calRaw.size(),
                                             static_cast<size_t>(std::max(calType, 0) % 10)});
    // A reference list longer than the raw one must not make us read past the raw points.
    count = std::min(count, calRaw.size());
    if (count == 0) return x;
    double r0 = calRaw[0];
    double offset = calRef[0] - calRaw[0];
    for (size_t i = 0; r0 < x && i + 1 < count; ++i) {
        double r1 = calRaw[i + 1];
        double offset1 = calRef[i + 1] - r1;
        // With raw points 10 and 20, references 12 and 26 and x = 15, the offsets are 2 and 6;
        // halfway between them gives 4, so the result is 19.
        if (x < r1 && r0 < r1) offset1 = offset + (offset1 - offset) * (x - r0) / (r1 - r0);
        r0 = r1;
        offset = offset1;
    }
    return x + offset;
}
