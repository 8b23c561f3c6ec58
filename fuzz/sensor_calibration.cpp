// A sensor's decoding of what devices send it: calibration parameters in either text
// encoding, applied to values and written back, and timed reports of any length.
#include "objects/tarnapi.h"
#include "objects/tarncalibration.h"
#include "objects/tarnsensor.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace {

class FuzzSensor : public TarnSensor {
  public:
    FuzzSensor() : TarnSensor("fuzz") {}
    void load(const std::string &param, double resolution) {
        cachedCalibrationParam = param;
        cachedResolution = resolution;
        afterParse();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool registered = [] {
        for (int32_t type = 0; type <= 20; ++type)
            TarnAPI::registerCalibrationHandler(type, tarnLinearCalibrationHandler);
        TarnAPI::registerCalibrationHandler(30, tarnLinearCalibrationHandler);
        TarnAPI::disableExceptions();
        return true;
    }();
    (void)registered;
    // The first byte splits the input: calibration text before the cut, report bytes after.
    if (size == 0) return 0;
    size_t cut = 1 + data[0] % size;
    std::string param(reinterpret_cast<const char *>(data + 1), cut - 1);
    std::vector<int32_t> report(data + cut, data + size);

    FuzzSensor sensor;
    sensor.load(param, size % 3 == 0 ? 0.0 : 1.0 / (1 + size));
    for (double x : {-1e9, -1.0, 0.0, 0.5, 7.25, 1e12}) sensor.applyCalibration(x);
    std::vector<double> raw, ref;
    if (sensor.loadCalibrationPoints(raw, ref) == 0) sensor.encodeCalibrationPoints(raw, ref);
    sensor.decodeTimedReport(1000.0 + size, static_cast<double>(data[0]) - 100.0, report);
    return 0;
}
