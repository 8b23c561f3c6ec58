// A quadrature-decoder input (a rotary encoder): a sensor whose value is the position, with
// the rotation speed and the decoding settings.
#pragma once

#include "objects/tarnsensor.h"

#include <cstdint>
#include <functional>
#include <string>

class TarnQuadratureDecoder : public TarnSensor {
  public:
    using DecoderValueCallback =
        std::function<void(TarnQuadratureDecoder *decoder, const std::string &value)>;
    using DecoderTimedReportCallback =
        std::function<void(TarnQuadratureDecoder *decoder, TarnMeasure measure)>;

    static constexpr double SPEED_INVALID = DATA_INVALID;
    static constexpr int32_t DECODING_INVALID = -1;
    static constexpr int32_t EDGESPERCYCLE_INVALID = -1;

    static TarnQuadratureDecoder *find(const std::string &name);
    explicit TarnQuadratureDecoder(const std::string &name);

    // Virtual operations after those of TarnSensor, in slot order.
    void parseAttributes(const TarnJSONObject &node) override;
    ~TarnQuadratureDecoder() override;
    void deliverValue(const std::string &value) override;
    void deliverTimedReport(const TarnMeasure &measure) override;
    using TarnFunction::setValueCallback;
    virtual int32_t setValueCallback(DecoderValueCallback callback);
    int32_t setValueCallback(std::nullptr_t) { return setValueCallback(DecoderValueCallback()); }
    using TarnSensor::setTimedReportCallback;
    virtual int32_t setTimedReportCallback(DecoderTimedReportCallback callback);
    int32_t setTimedReportCallback(std::nullptr_t) {
        return setTimedReportCallback(DecoderTimedReportCallback());
    }

    // Moves the position to value (for instance back to 0 after reading a movement).
    int32_t setCurrentValue(double value);

    // Changing attributes.
    double speed();
    int32_t decoding();
    int32_t edgesPerCycle();

    // The attribute text of a position: the nearest 16.16 fixed-point integer, halves
    // rounded up. False when the position does not fit 64 bits (or is not a number).
    static bool fixedPointText(double value, std::string &text);

  protected:
    double cachedSpeed = SPEED_INVALID;
    int32_t cachedDecoding = DECODING_INVALID;
    int32_t cachedEdgesPerCycle = EDGESPERCYCLE_INVALID;
    DecoderValueCallback decoderValueCallback;
    DecoderTimedReportCallback decoderTimedReportCallback;
};
