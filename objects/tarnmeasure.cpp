#include "objects/tarnmeasure.h"

#include <cmath>
#include <limits>

namespace {

// Time plus a half second, truncated. The times come from what a hub sent, so a value that
// does not fit the integer saturates instead of being converted into undefined behaviour.
int64_t roundedSeconds(double seconds) {
    double shifted = seconds + 0.5;
    if (std::isnan(shifted)) return 0;
    if (shifted >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (shifted <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(shifted);
}

} // namespace

TarnMeasure::TarnMeasure(double startTime, double endTime, double minValue, double averageValue,
                         double maxValue)
    : start(startTime), end(endTime), minimum(minValue), average(averageValue), maximum(maxValue),
      startRounded(roundedSeconds(startTime)), endRounded(roundedSeconds(endTime)) {}
