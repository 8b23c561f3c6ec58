// The base of every function that measures a quantity: the measurement attributes, periodic
// reporting, the typed value callback, timed reports, and the on-board calibration that
// devices keep in "calibrationParam" and apply to their raw readings.
#pragma once

#include "objects/tarncalibration.h"
#include "objects/tarnfunction.h"
#include "objects/tarnmeasure.h"
#include "objects/tarntimed_report_target.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

class TarnSensor : public TarnFunction, public TarnTimedReportTarget {
  public:
    using SensorValueCallback = std::function<void(TarnSensor *sensor, const std::string &value)>;
    using TimedReportCallback = std::function<void(TarnSensor *sensor, TarnMeasure measure)>;

    // The invalid value of every measured quantity: the most negative finite double.
    static constexpr double DATA_INVALID = -std::numeric_limits<double>::max();
    static constexpr double CURRENTVALUE_INVALID = DATA_INVALID;
    static constexpr double LOWESTVALUE_INVALID = DATA_INVALID;
    static constexpr double HIGHESTVALUE_INVALID = DATA_INVALID;
    static constexpr double CURRENTRAWVALUE_INVALID = DATA_INVALID;
    static constexpr double RESOLUTION_INVALID = DATA_INVALID;
    static constexpr int32_t ADVMODE_INVALID = -1;
    static constexpr int32_t SENSORSTATE_INVALID = std::numeric_limits<int32_t>::max();

    static TarnSensor *find(const std::string &name);
    explicit TarnSensor(const std::string &name);

    // Virtual operations after those of TarnFunction, in slot order.
    void parseAttributes(const TarnJSONObject &node) override;
    ~TarnSensor() override;
    void deliverValue(const std::string &value) override;
    int32_t afterParse() override;
    virtual int32_t setSensorValueCallback(SensorValueCallback callback);
    virtual bool isSensorReady();
    virtual int32_t startDataLogger();
    virtual int32_t stopDataLogger();
    // The sensor stays registered for timed reports while a callback is set. The device
    // sends them only while its "reportFrequency" is set, which this does not change.
    virtual int32_t setTimedReportCallback(TimedReportCallback callback);
    virtual void deliverTimedReport(const TarnMeasure &measure);
    virtual int32_t calibrateFromPoints(const std::vector<double> &rawValues,
                                        const std::vector<double> &refValues);
    virtual int32_t loadCalibrationPoints(std::vector<double> &rawValues,
                                          std::vector<double> &refValues);
    virtual std::string encodeCalibrationPoints(const std::vector<double> &rawValues,
                                                const std::vector<double> &refValues);
    virtual double applyCalibration(double rawValue);
    // report holds the report bytes (0 to 255 each), the format byte first.
    virtual TarnMeasure decodeTimedReport(double timestamp, double duration,
                                          const std::vector<int32_t> &report);
    virtual double decodeRaw(double value);
    virtual double decodeAverage(double value);

    // TarnTimedReportTarget
    void handleTimedReport(double timestamp, double duration,
                           const std::vector<int32_t> &report) override;

    // Changing attributes.
    std::string unit();
    double currentValue();
    double lowestValue();
    double highestValue();
    double currentRawValue();
    std::string logFrequency();
    std::string reportFrequency();
    int32_t advMode();
    std::string calibrationParam();
    double resolution();
    int32_t sensorState();

  protected:
    TarnSensor(std::string functionClass, std::string name);

    // Devices send measured values in units of 1/65536; they are kept to three decimals.
    static double fromFixedPoint(double value);

    std::string cachedUnit;
    double cachedCurrentValue = CURRENTVALUE_INVALID;
    double cachedLowestValue = LOWESTVALUE_INVALID;
    double cachedHighestValue = HIGHESTVALUE_INVALID;
    double cachedCurrentRawValue = CURRENTRAWVALUE_INVALID;
    std::string cachedLogFrequency;
    std::string cachedReportFrequency;
    int32_t cachedAdvMode = ADVMODE_INVALID;
    std::string cachedCalibrationParam;
    double cachedResolution = RESOLUTION_INVALID;
    int32_t cachedSensorState = SENSORSTATE_INVALID;

    SensorValueCallback sensorValueCallback;
    TimedReportCallback timedReportCallback;
    // Links consecutive timed reports that do not carry their duration.
    double prevTimedReport = 0;
    double iresol = 0;
    double calOffset = 0;
    // 0: never parsed; -1: no usable calibration; 1: compact encoding; 1000: decimal.
    double calScale = 0;
    double calDecExp = 0;
    // 0: none; positive: the calibration type; -1: an encoding this library cannot read.
    int32_t calType = 0;
    std::vector<int32_t> calPar;
    std::vector<double> calRaw;
    std::vector<double> calRef;
    TarnCalibrationHandler calHandler = nullptr;

  private:
    int32_t switchDataLogger(const std::string &path, const char *failure);
    // The text of encodeCalibrationPoints and the code of its failure.
    int32_t encodePoints(const std::vector<double> &rawValues, const std::vector<double> &refValues,
                         std::string &text);
    void decodeCompactCalibration(const std::string &text);
    void decodeDecimalCalibration(const std::string &text);
    double calibrated(double value) const;
};
