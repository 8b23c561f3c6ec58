// The panel's inputs and ports: analog buttons, quadrature decoders and hub ports.
#include "functions/tarnanbutton.h"
#include "functions/tarnhubport.h"
#include "functions/tarnquadraturedecoder.h"

#include "tests/unit/functions_test_panel.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using functionstest::FunctionsTest;
using Inputs = FunctionsTest;
using Strings = std::vector<std::string>;

constexpr int64_t kLongInvalid = std::numeric_limits<int64_t>::max();
constexpr double kDoubleInvalid = -1.7976931348623157e308;

TEST_F(Inputs, ButtonAttributes) {
    TarnAnButton *button = TarnAnButton::find("KNOBDECK-0A1B2.anButton1");
    EXPECT_EQ(TarnAnButton::find("KNOBDECK-0A1B2.anButton1"), button);
    EXPECT_EQ(button->calibratedValue(), 1000);
    EXPECT_EQ(button->rawValue(), 3817);
    EXPECT_EQ(button->analogCalibration(), 0);
    EXPECT_EQ(button->calibrationMax(), 4095);
    EXPECT_EQ(button->calibrationMin(), 12);
    EXPECT_EQ(button->sensitivity(), 200);
    EXPECT_EQ(button->isPressed(), 0);
    EXPECT_EQ(button->lastTimePressed(), 86400123456);
    EXPECT_EQ(button->lastTimeReleased(), 86400123999);
    EXPECT_EQ(button->pulseCounter(), 4294967301) << "counters are 64-bit";
    EXPECT_EQ(button->pulseTimer(), 25) << "a fraction is truncated";
    EXPECT_EQ(button->inputType(), 1);
    EXPECT_EQ(button->logicalName(), "mute");

    TarnAPI::disableExceptions();
    TarnAnButton *absent = TarnAnButton::find("ABSENT-1.anButton8");
    EXPECT_EQ(absent->calibratedValue(), -1);
    EXPECT_EQ(absent->rawValue(), -1);
    EXPECT_EQ(absent->analogCalibration(), -1);
    EXPECT_EQ(absent->calibrationMax(), -1);
    EXPECT_EQ(absent->calibrationMin(), -1);
    EXPECT_EQ(absent->sensitivity(), -1);
    EXPECT_EQ(absent->isPressed(), -1);
    EXPECT_EQ(absent->lastTimePressed(), kLongInvalid);
    EXPECT_EQ(absent->lastTimeReleased(), kLongInvalid);
    EXPECT_EQ(absent->pulseCounter(), kLongInvalid);
    EXPECT_EQ(absent->pulseTimer(), kLongInvalid);
    EXPECT_EQ(absent->inputType(), -1);
}

TEST_F(Inputs, DecoderAttributesAreFixedPointToThreeDecimals) {
    TarnQuadratureDecoder *decoder =
        TarnQuadratureDecoder::find("KNOBDECK-0A1B2.quadratureDecoder1");
    EXPECT_EQ(decoder->speed(), 1.5);
    EXPECT_EQ(decoder->decoding(), 1);
    EXPECT_EQ(decoder->edgesPerCycle(), 4);
    EXPECT_EQ(decoder->currentValue(), 3.0);
    EXPECT_EQ(decoder->lowestValue(), -1.0);
    EXPECT_EQ(decoder->highestValue(), 1.5);
    EXPECT_EQ(decoder->currentRawValue(), 0.0) << "1/65536 rounds to 0.000";
    EXPECT_EQ(decoder->resolution(), 1.0);
    EXPECT_EQ(decoder->unit(), "");
    EXPECT_EQ(decoder->logFrequency(), "OFF");
    EXPECT_EQ(decoder->reportFrequency(), "1/s");
    EXPECT_EQ(decoder->advMode(), 0);
    EXPECT_EQ(decoder->calibrationParam(), "");
    EXPECT_EQ(decoder->sensorState(), 0);
    EXPECT_TRUE(decoder->isSensorReady());

    TarnAPI::disableExceptions();
    TarnQuadratureDecoder *absent = TarnQuadratureDecoder::find("ABSENT-1.quadratureDecoder2");
    EXPECT_EQ(absent->speed(), kDoubleInvalid);
    EXPECT_EQ(absent->decoding(), -1);
    EXPECT_EQ(absent->edgesPerCycle(), -1);
    EXPECT_EQ(absent->currentValue(), kDoubleInvalid);
    EXPECT_EQ(absent->lowestValue(), kDoubleInvalid);
    EXPECT_EQ(absent->highestValue(), kDoubleInvalid);
    EXPECT_EQ(absent->currentRawValue(), kDoubleInvalid);
    EXPECT_EQ(absent->resolution(), kDoubleInvalid);
    EXPECT_EQ(absent->unit(), "!INVALID!");
    EXPECT_EQ(absent->logFrequency(), "!INVALID!");
    EXPECT_EQ(absent->reportFrequency(), "!INVALID!");
    EXPECT_EQ(absent->advMode(), -1);
    EXPECT_EQ(absent->calibrationParam(), "!INVALID!");
    EXPECT_EQ(absent->sensorState(), 2147483647);
    EXPECT_FALSE(absent->isSensorReady());
}

TEST_F(Inputs, FixedPointRounding) {
    struct Case {
        const char *json;
        double speed;
    } cases[] = {
        {"98304", 1.5}, {"1", 0.0},       {"33", 0.001}, {"-98304", -1.5},
        {"32", 0.0},    {"65536.9", 1.0}, {"0", 0.0},
    };
    TarnQuadratureDecoder *decoder =
        TarnQuadratureDecoder::find("KNOBDECK-0A1B2.quadratureDecoder1");
    for (const Case &c : cases) {
        devices.documents[objtest::kKnob] =
            std::string(R"({"module":{},"quadratureDecoder1":{"speed":)") + c.json + "}}";
        decoder->invalidateCache();
        EXPECT_EQ(decoder->speed(), c.speed) << c.json;
    }
}

TEST_F(Inputs, HubPorts) {
    std::string hub = objtest::kHub;
    TarnHubPort *second = TarnHubPort::find(hub + ".hubPort2");
    EXPECT_EQ(TarnHubPort::find(hub + ".hubPort2"), second);
    EXPECT_EQ(TarnHubPort::find(hub + ".hubPort1")->logicalName(), "KNOBDECK-0A1B2");
    EXPECT_EQ(second->logicalName(), "TSCRN016-77A01");
    EXPECT_EQ(second->enabled(), 1);
    EXPECT_EQ(second->portState(), 3);
    EXPECT_EQ(second->baudRate(), 1000);
    EXPECT_EQ(TarnHubPort::find(hub + ".hubPort3")->logicalName(), "");

    TarnAPI::disableExceptions();
    TarnHubPort *absent = TarnHubPort::find("ABSENT-1.hubPort1");
    EXPECT_EQ(absent->enabled(), -1);
    EXPECT_EQ(absent->portState(), -1);
    EXPECT_EQ(absent->baudRate(), -1);
    EXPECT_EQ(absent->logicalName(), "!INVALID!");
}

TEST_F(Inputs, WritesOfCounterAndPosition) {
    ASSERT_EQ(TarnAnButton::find("mute")->resetCounter(), 0);
    EXPECT_EQ(written("anButton1", "pulseCounter"), Strings{"0"});

    struct Case {
        double position;
        const char *text;
    } cases[] = {
        {0.0, "0"},
        {-1.5, "-98304"},
        {3.25, "212992"},
        {1.0 / 131072, "1"},  // half a step rounds up
        {-1.0 / 131072, "0"}, // and so does a negative half
        {140737488355327.0, "9223372036854710272"},
    };
    TarnQuadratureDecoder *decoder =
        TarnQuadratureDecoder::find("KNOBDECK-0A1B2.quadratureDecoder1");
    Strings expected;
    for (const Case &c : cases) {
        EXPECT_EQ(decoder->setCurrentValue(c.position), 0) << c.position;
        expected.push_back(c.text);
    }
    EXPECT_EQ(written("quadratureDecoder1", "currentValue"), expected);

    TarnAPI::disableExceptions();
    for (double bad : {std::nan(""), 1e300, -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(decoder->setCurrentValue(bad), TARN_INVALID_ARGUMENT) << bad;
    EXPECT_EQ(written("quadratureDecoder1", "currentValue").size(), expected.size())
        << "a position that does not fit is not written";
}

// Every class hands its own object to its typed callback, at once on registration when the
// function is online with a value, and later for each value delivered.
TEST_F(Inputs, TypedCallbacksGetTheirObjectAndValue) {
    std::vector<std::pair<TarnFunction *, std::string>> calls;
    auto record = [&](TarnFunction *f, const std::string &v) { calls.emplace_back(f, v); };

    TarnAnButton *button = TarnAnButton::find("mute");
    TarnQuadratureDecoder *decoder =
        TarnQuadratureDecoder::find("KNOBDECK-0A1B2.quadratureDecoder1");
    TarnHubPort *port = TarnHubPort::find("HUB-4F2A1.hubPort1");
    ASSERT_EQ(
        button->setValueCallback([&](TarnAnButton *b, const std::string &v) { record(b, v); }), 0);
    ASSERT_EQ(decoder->setValueCallback(
                  [&](TarnQuadratureDecoder *d, const std::string &v) { record(d, v); }),
              0);
    ASSERT_EQ(port->setValueCallback([&](TarnHubPort *p, const std::string &v) { record(p, v); }),
              0);
    using Call = std::pair<TarnFunction *, std::string>;
    EXPECT_EQ(calls, (std::vector<Call>{{button, "1000"}, {decoder, "3"}, {port, "ON"}}));

    calls.clear();
    button->deliverValue("15");
    decoder->deliverValue("-2");
    port->deliverValue("OFF");
    EXPECT_EQ(calls, (std::vector<Call>{{button, "15"}, {decoder, "-2"}, {port, "OFF"}}));

    // Cleared, the values go to the untyped callback again.
    calls.clear();
    button->setValueCallback(nullptr);
    static_cast<TarnFunction *>(button)->setValueCallback(record);
    calls.clear();
    button->deliverValue("0");
    EXPECT_EQ(calls, (std::vector<Call>{{button, "0"}}));

    TarnAPI::disableExceptions();
    calls.clear();
    TarnAnButton::find("ABSENT-1.anButton8")
        ->setValueCallback([&](TarnAnButton *b, const std::string &v) { record(b, v); });
    EXPECT_TRUE(calls.empty()) << "an offline function has no value to hand out";
}

TEST_F(Inputs, DecoderDeliversToItsMostSpecificCallback) {
    TarnQuadratureDecoder *decoder =
        TarnQuadratureDecoder::find("KNOBDECK-0A1B2.quadratureDecoder1");
    Strings got;
    static_cast<TarnFunction *>(decoder)->setValueCallback(
        [&](TarnFunction *, const std::string &v) { got.push_back("function " + v); });
    decoder->setSensorValueCallback(
        [&](TarnSensor *, const std::string &v) { got.push_back("sensor " + v); });
    decoder->setValueCallback(
        [&](TarnQuadratureDecoder *, const std::string &v) { got.push_back("decoder " + v); });
    got.clear();
    decoder->deliverValue("1");
    decoder->setValueCallback(nullptr);
    decoder->deliverValue("2");
    decoder->setSensorValueCallback(nullptr);
    decoder->deliverValue("3");
    EXPECT_EQ(got, (Strings{"decoder 1", "sensor 2", "function 3"}));

    std::vector<double> reports;
    decoder->TarnSensor::setTimedReportCallback(
        [&](TarnSensor *, TarnMeasure m) { reports.push_back(-m.averageValue()); });
    decoder->setTimedReportCallback(
        [&](TarnQuadratureDecoder *, TarnMeasure m) { reports.push_back(m.averageValue()); });
    decoder->handleTimedReport(1000.0, 1.0, {0, 0xE8, 0x03});
    decoder->setTimedReportCallback(nullptr);
    decoder->handleTimedReport(1001.0, 1.0, {0, 0xD0, 0x07});
    EXPECT_EQ(reports, (std::vector<double>{1.0, -2.0}));
}

} // namespace
