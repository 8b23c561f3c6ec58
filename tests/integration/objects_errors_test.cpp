// What callers see when the device they name is not there: an exception with the code and
// message, or, with exceptions disabled, the documented invalid value.
#include "tests/integration/objects_hub_test.h"

#include "core/tarnerror.h"
#include "functions/tarnquadraturedecoder.h"
#include "objects/tarnapi_exception.h"

using namespace objectstest;

namespace {

// One table of calls on a serial the hub does not have is run twice, with exceptions enabled and
// with them disabled. Each entry makes its call, reports through a flag whether the invalid result
// came back, and gives access to the object so that its stored error can be read afterwards. A
// last test asks a present module for a function it lacks. The fixture's TearDown enables
// exceptions again, so disabling them in one test does not carry over to the next.
class ObjectsErrors : public ObjectsOnVirtualHub {};

// Differs from the knob's serial only after the dash, so a match on the prefix alone would wrongly
// find a device.
const std::string kAbsent = "TKNDCK01-99999";

// The flag hides the result type, so calls returning text, integers and floating-point values fit
// in one table. The object has its own accessor because the error is read after run may have
// thrown.
struct Call {
    const char *what;
    std::function<void(bool &invalid)> run; // sets invalid when the result is the invalid value
    std::function<TarnFunction *()> object;
};

// The lambdas capture nothing and are copied into the entries, so the table stays valid after the
// local ones are gone.
std::vector<Call> callsOnAnAbsentDevice() {
    auto module = [] { return static_cast<TarnFunction *>(TarnModule::find(kAbsent)); };
    auto decoder = [] {
        return static_cast<TarnFunction *>(
            TarnQuadratureDecoder::find(kAbsent + ".quadratureDecoder1"));
    };
    return {
        {"module product name",
         [](bool &invalid) {
             invalid = TarnModule::find(kAbsent)->productName() == TARN_INVALID_STRING;
         },
         module},
        {"module luminosity",
         [](bool &invalid) {
             invalid = TarnModule::find(kAbsent)->luminosity() == TarnModule::LUMINOSITY_INVALID;
         },
         module},
        {"module save",
         [](bool &invalid) {
             // This call returns a status instead of a value, so its failure result is the error
             // code itself.
             invalid = TarnModule::find(kAbsent)->saveSettings() == TARN_DEVICE_NOT_FOUND;
         },
         module},
        {"decoder logical name",
         [](bool &invalid) {
             invalid =
                 TarnQuadratureDecoder::find(kAbsent + ".quadratureDecoder1")->logicalName() ==
                 TARN_INVALID_STRING;
         },
         decoder},
        {"decoder position",
         [](bool &invalid) {
             invalid =
                 TarnQuadratureDecoder::find(kAbsent + ".quadratureDecoder1")->currentValue() ==
                 TarnSensor::CURRENTVALUE_INVALID;
         },
         decoder},
        {"decoder function id",
         [](bool &invalid) {
             invalid = TarnQuadratureDecoder::find(kAbsent + ".quadratureDecoder1")->functionId() ==
                       TARN_INVALID_STRING;
         },
         decoder},
    };
}

TEST_F(ObjectsErrors, AFunctionOfAnAbsentDeviceThrowsDeviceNotFound) {
    for (const Call &call : callsOnAnAbsentDevice()) {
        SCOPED_TRACE(call.what);
        bool invalid = false;
        try {
            // A throw leaves run before the flag is assigned, which is why invalid is not checked
            // in this test.
            call.run(invalid);
            ADD_FAILURE() << "no exception";
        } catch (const TarnAPI_Exception &e) {
            EXPECT_EQ(e.errorCode, TARN_DEVICE_NOT_FOUND);
            EXPECT_STREQ(e.what(), "Device not found (tarnapi:4013)");
        }
        // This relies on find returning the same object for the same name, since the error is kept
        // in the object that failed. It is read before isOnline is called, so that call cannot
        // influence the comparison.
        EXPECT_EQ(call.object()->getLastErrorType(), TARN_DEVICE_NOT_FOUND);
        EXPECT_EQ(call.object()->getLastErrorMsg(), "Device not found (tarnapi:4013)");
        EXPECT_FALSE(call.object()->isOnline());
    }
}

TEST_F(ObjectsErrors, WithExceptionsDisabledTheInvalidValueIsReturned) {
    TarnAPI::disableExceptions();
    for (const Call &call : callsOnAnAbsentDevice()) {
        SCOPED_TRACE(call.what);
        bool invalid = false;
        EXPECT_NO_THROW(call.run(invalid));
        // The flag starts as false, so it is true only if the call came back and its result
        // compared equal to the invalid value.
        EXPECT_TRUE(invalid);
        EXPECT_EQ(call.object()->getLastErrorType(), TARN_DEVICE_NOT_FOUND);
        EXPECT_EQ(call.object()->getLastErrorMsg(), "Device not found (tarnapi:4013)");
    }
    // Present devices still answer as usual.
    EXPECT_EQ(TarnModule::find(kKnobSerial)->productName(), "Tarn-KnobDeck");
}

TEST_F(ObjectsErrors, AFunctionTheDeviceDoesNotHaveIsNotFoundEither) {
    TarnQuadratureDecoder *missing =
        TarnQuadratureDecoder::find(kKnobSerial + ".quadratureDecoder7");
    // This has to come before the getter, which would otherwise throw out of the test instead of
    // returning the invalid string.
    TarnAPI::disableExceptions();
    EXPECT_EQ(missing->advertisedValue(), TARN_INVALID_STRING);
    EXPECT_EQ(missing->getLastErrorType(), TARN_DEVICE_NOT_FOUND);
    // The device's other functions are unaffected.
    EXPECT_EQ(TarnQuadratureDecoder::find(kKnobSerial + ".quadratureDecoder1")->advertisedValue(),
              "0");
}

} // namespace
