// Calibration handlers: routines that turn a raw sensor reading into a corrected one from
// the calibration points a device stores.
#pragma once

#include <cstdint>
#include <vector>

using TarnCalibrationHandler = double (*)(double x, int32_t calType,
                                          const std::vector<int32_t> &calPar,
                                          const std::vector<double> &calRaw,
                                          const std::vector<double> &calRef);

// Piecewise-linear correction between the calibration points: below the first point the
// first point's offset applies, beyond the last the last one's. Without points x is returned
// unchanged.
double tarnLinearCalibrationHandler(double x, int32_t calType, const std::vector<int32_t> &calPar,
                                    const std::vector<double> &calRaw,
                                    const std::vector<double> &calRef);
