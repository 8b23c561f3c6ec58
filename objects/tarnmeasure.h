// One timed report of a sensor: the period it covers and the lowest, average and highest
// value measured in it.
#pragma once

#include <cstdint>

class TarnMeasure {
  public:
    TarnMeasure() = default;
    // Times are seconds since 1 January 1970 UTC, as the core delivers them.
    TarnMeasure(double startTime, double endTime, double minValue, double averageValue,
                double maxValue);
    TarnMeasure(const TarnMeasure &) = default;
    TarnMeasure &operator=(const TarnMeasure &) = default;

    // Virtual operations, in slot order.
    virtual ~TarnMeasure() = default;
    virtual double startTime() const { return start; }
    virtual double endTime() const { return end; }
    virtual double minValue() const { return minimum; }
    virtual double averageValue() const { return average; }
    virtual double maxValue() const { return maximum; }

    // The times to the nearest second.
    int64_t startTimeRounded() const { return startRounded; }
    int64_t endTimeRounded() const { return endRounded; }

  private:
    double start = 0;
    double end = 0;
    double minimum = 0;
    double average = 0;
    double maximum = 0;
    int64_t startRounded = 0;
    int64_t endRounded = 0;
};
