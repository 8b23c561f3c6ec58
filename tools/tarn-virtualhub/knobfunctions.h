// The Tarn-KnobDeck's inputs: two quadrature decoders (the knobs) and eight analog buttons.
#pragma once

#include "function.h"

namespace vhub {

// Sensor values travel as integers in units of 1/65536.
constexpr long long kFixedOne = 65536;

// Formats a 16.16 value with at most three decimals and no trailing zeros ("3", "-1.5").
std::string formatFixed(long long fixed);

class QuadratureDecoder : public Function {
  public:
    explicit QuadratureDecoder(int number);
    std::string advertisedValue(int64_t now) const override;
    bool isSetting(const std::string &attribute) const override;
    void powerOn(int64_t now) override;

    // The knob turned by the given number of detents (negative: the other way).
    void turn(int detents);
    long long position() const { return position_; }

  protected:
    void addAttributes(JsonValue &object, int64_t now) const override;
    int writeOwn(const std::string &attribute, const std::string &value, int64_t now,
                 std::string &error) override;
    void saveOwnSettings() override { saved_ = settings_; }
    void restoreOwnSettings() override { settings_ = saved_; }

  private:
    void setPosition(long long fixed);

    struct Settings {
        int decoding = 1;
        int edgesPerCycle = 4;
        int advMode = 0;
        std::string logFrequency = "OFF", reportFrequency = "OFF", calibrationParam;
    } settings_, saved_;
    long long position_ = 0, lowest_ = 0, highest_ = 0;
};

class AnButton : public Function {
  public:
    // Calibrated values: released, and pressed unless a test asks for another value.
    static constexpr int kReleasedValue = 1000;
    static constexpr int kPressedValue = 15;

    explicit AnButton(int number);
    std::string advertisedValue(int64_t now) const override;
    bool isSetting(const std::string &attribute) const override;
    void powerOn(int64_t now) override;

    void press(int value, int64_t upTime);
    void release(int value, int64_t upTime);
    bool pressed() const { return calibratedValue_ <= 500; }
    int calibratedValue() const { return calibratedValue_; }

  protected:
    void addAttributes(JsonValue &object, int64_t now) const override;
    int writeOwn(const std::string &attribute, const std::string &value, int64_t now,
                 std::string &error) override;
    void saveOwnSettings() override { saved_ = settings_; }
    void restoreOwnSettings() override { settings_ = saved_; }

  private:
    struct Settings {
        int analogCalibration = 0, calibrationMax = 4095, calibrationMin = 0, sensitivity = 50;
        int inputType = 0;
    } settings_, saved_;
    int calibratedValue_ = kReleasedValue;
    long long lastPressed_ = 0, lastReleased_ = 0, pulseCounter_ = 0;
    int64_t pulseTimerStart_ = 0;
};

} // namespace vhub
