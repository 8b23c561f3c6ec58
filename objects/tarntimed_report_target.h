// What the facade needs of a sensor to hand it a timed report: the sensor decodes the raw
// bytes into a measure and delivers it to its timed-report callback, on the thread that
// drains the events.
#pragma once

#include <cstdint>
#include <vector>

class TarnTimedReportTarget {
  public:
    virtual ~TarnTimedReportTarget() = default;
    // report holds the raw report bytes (0 to 255 each), the format byte first.
    virtual void handleTimedReport(double timestamp, double duration,
                                   const std::vector<int32_t> &report) = 0;
};
