// TarnSensor: decoding the compact timed reports hubs send into measures.
#include "objects/tarnsensor.h"

#include <cstddef>

namespace {

// Little-endian bytes report[from, from + count), cut at the end of the report. Returns the
// position after the last byte read.
size_t readLittleEndian(const std::vector<int32_t> &report, size_t from, size_t count,
                        bool signExtend, int64_t &value) {
    uint64_t bits = 0;
    size_t read = 0;
    for (; read < count && from + read < report.size(); ++read)
        bits |= static_cast<uint64_t>(report[from + read] & 0xFF) << (8 * read);
    // The sign is the top bit of the last byte read: a lone 0xFF becomes -1. Callers ask for at
    // most four bytes, so the shift stays below 64.
    if (signExtend && read > 0 && (report[from + read - 1] & 0x80))
        bits |= ~uint64_t(0) << (8 * read);
    value = static_cast<int64_t>(bits);
    return from + read;
}

} // namespace

TarnMeasure TarnSensor::decodeTimedReport(double timestamp, double duration,
                                          const std::vector<int32_t> &report) {
    // Without a duration the interval begins at the previous report, so prevTimedReport must be
    // read before it is overwritten.
    double start = duration > 0 ? timestamp - duration : prevTimedReport;
    prevTimedReport = timestamp;
    if (start == 0) start = timestamp;

    double minimum, average, maximum;
    if (report.size() > 5) {
        // Three two-bit fields of the header hold byte counts less one. With header 1 followed by
        // the bytes E8 03 0A 14, the average is 1000 and the offsets 10 and 20, so the measure is
        // 0.99, 1.0 and 1.02.
        int32_t header = report[1];
        int64_t avg = 0, minOffset = 0, maxOffset = 0;
        size_t at = readLittleEndian(report, 2, (header & 3) + 1, true, avg);
        at = readLittleEndian(report, at, ((header >> 2) & 3) + 1, false, minOffset);
        readLittleEndian(report, at, ((header >> 4) & 3) + 1, false, maxOffset);
        average = avg / 1000.0;
        minimum = (avg - minOffset) / 1000.0;
        maximum = (avg + maxOffset) / 1000.0;
    } else {
        int64_t value = 0;
        // A short report is one signed value after the first byte; with no such byte it is 0.
        if (report.size() > 1) readLittleEndian(report, 1, report.size() - 1, true, value);
        average = minimum = maximum = value / 1000.0;
    }
    {
        // calHandler runs with lock held; the mutex is recursive, so the handler may take it again
        // on this thread.
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (calType != 0 && calHandler) {
            average = calHandler(average, calType, calPar, calRaw, calRef);
            minimum = calHandler(minimum, calType, calPar, calRaw, calRef);
            maximum = calHandler(maximum, calType, calPar, calRaw, calRef);
        }
    }
    return TarnMeasure(start, timestamp, minimum, average, maximum);
}
