/*
 * Provokes failures in the object layer and checks how they are reported: by a TarnAPI_Exception
 * or, with exceptions disabled, by an invalid value and an error kept on the object. The failures
 * come from names that are not in the directory, or are arranged in MemoryDevices through a
 * status, a damaged document, a canned reply or a number of failing requests. The later tests use
 * the request log and the count of forced updates to check what is retried and what is asked for
 * after a failed parse.
 */
#include "tests/unit/tarnfunction_test_devices.h"

#include <functional>
#include <string>

namespace {

using objtest::kKnob;
using objtest::ObjectLayerTest;

using FunctionErrors = ObjectLayerTest;

// Used as a key into the canned replies, which are looked up by the whole request text. One
// differing byte would miss the entry and yield the default 404 instead.
const std::string kLogs = "GET /bySerial/KNOBDECK-0A1B2/logs.txt HTTP/1.1\r\n\r\n";

// Each failure throws with its code and message, or, with exceptions disabled, records them
// and returns the invalid value.
TEST_F(FunctionErrors, EachFailureReportsItsCodeAndMessage) {
    // Each call turns its result into text so that one table serves strings and numbers. The
    // message is the expected start of the exception text, and invalid is the result with
    // exceptions disabled: getters give a fixed value such as -1, while a write gives the error
    // code itself, here -4.
    struct Case {
        const char *what;
        std::function<void(objtest::MemoryDevices &)> arrange;
        std::function<std::string()> call;
        int32_t code;
        std::string message;
        std::string invalid;
    } cases[] = {
        {"absent function", [](objtest::MemoryDevices &) {},
         [] { return TarnFunction::find("nobody")->logicalName(); }, TARN_DEVICE_NOT_FOUND,
         "Device not found (tarnapi:4013)", "!INVALID!"},
        {"absent module, number", [](objtest::MemoryDevices &) {},
         [] { return std::to_string(TarnModule::find("ABSENT-1")->productId()); },
         TARN_DEVICE_NOT_FOUND, "Device not found (tarnapi:4013)", "-1"},
        {"absent module, up time", [](objtest::MemoryDevices &) {},
         [] { return std::to_string(TarnModule::find("ABSENT-1")->upTime()); },
         TARN_DEVICE_NOT_FOUND, "Device not found (tarnapi:4013)", "9223372036854775807"},
        {"absent module, write", [](objtest::MemoryDevices &) {},
         [] { return std::to_string(TarnModule::find("ABSENT-1")->saveSettings()); },
         TARN_DEVICE_NOT_FOUND, "Device not found (tarnapi:4013)", "-4"},
        {"device answers 404", [](objtest::MemoryDevices &d) { d.status = 404; },
         [] { return std::to_string(TarnModule::find(kKnob)->luminosity()); }, TARN_IO_ERROR,
         "Unexpected HTTP return code: 404", "-1"},
        {"function missing from the description",
         [](objtest::MemoryDevices &d) {
             // The directory still lists anButton1, so resolving "mute" succeeds and the failure
             // only shows when the loaded description lacks the function.
             d.documents[kKnob] = R"({"module":{"productName":"Tarn-KnobDeck"}})";
         },
         [] { return TarnFunction::find("mute")->advertisedValue(); }, TARN_IO_ERROR,
         "unexpected JSON structure: missing function anButton1", "!INVALID!"},
        {"broken description",
         [](objtest::MemoryDevices &d) { d.documents[kKnob] = R"({"module":{"beacon":})"; },
         [] { return std::to_string(TarnModule::find(kKnob)->beacon()); }, TARN_IO_ERROR,
         "unexpected JSON structure: ", "-1"},
        {"download without a body",
         [](objtest::MemoryDevices &d) { d.replies[kLogs] = "HTTP/1.1 200 OK\r\n"; },
         [] { return TarnModule::find(kKnob)->lastLogs(); }, TARN_IO_ERROR, "http request failed",
         "!INVALID!"},
        {"download refused",
         [](objtest::MemoryDevices &d) { d.replies[kLogs] = "HTTP/1.1 403 Forbidden\r\n\r\n"; },
         [] { return TarnModule::find(kKnob)->lastLogs(); }, TARN_IO_ERROR, "http request failed",
         "!INVALID!"},
    };
    for (bool disabled : {false, true}) {
        for (const Case &c : cases) {
            // MemoryDevices holds a mutex and cannot be assigned as a whole, so a new one supplies
            // the original documents and the other fields that the cases alter are reset one by
            // one.
            objtest::MemoryDevices fresh;
            devices.documents = fresh.documents;
            devices.replies.clear();
            devices.status = 200;
            c.arrange(devices);
            // A fresh library for each case: no object keeps what the previous one loaded.
            TarnAPI::release();
            // Starts the library again and re-registers the hub and the KnobDeck, which the calls
            // need in order to resolve kKnob and "mute".
            SetUp();
            if (disabled) TarnAPI::disableExceptions();
            std::string result;
            if (disabled) {
                EXPECT_NO_THROW(result = c.call()) << c.what;
                EXPECT_EQ(result, c.invalid) << c.what;
                // Leaves exceptions off, as the remaining cases of this round need them off too;
                // TearDown turns them on again.
                continue;
            }
            try {
                result = c.call();
                ADD_FAILURE() << c.what << ": no exception, got " << result;
            } catch (const TarnAPI_Exception &e) {
                EXPECT_EQ(e.errorCode, c.code) << c.what;
                // Searching backwards from position 0 can only match at the start, which makes
                // this a prefix test: "unexpected JSON structure: " passes whatever detail follows
                // it.
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
                    << c.what << ": " << e.what();
            }
            TarnAPI::enableExceptions();
        }
    }
}

TEST_F(FunctionErrors, TheLastErrorStaysOnTheObject) {
    TarnAPI::disableExceptions();
    TarnFunction *absent = TarnFunction::find("nobody");
    EXPECT_EQ(absent->advertisedValue(), "!INVALID!");
    EXPECT_EQ(absent->getLastErrorType(), TARN_DEVICE_NOT_FOUND);
    EXPECT_EQ(absent->getLastErrorMsg(), "Device not found (tarnapi:4013)");
    EXPECT_EQ(absent->setAdvertisedValue("1"), TARN_DEVICE_NOT_FOUND);
    EXPECT_FALSE(absent->isOnline());
    // The name fails to resolve in the directory, so there is no device to send anything to, not
    // even for the write.
    EXPECT_TRUE(devices.sent().empty());
    // Every failed resolution was retried once after a forced device-list update.
    EXPECT_EQ(devices.forcedUpdates, 3);
}

TEST_F(FunctionErrors, AnUnreachableDeviceIsRetriedAfterAnUpdate) {
    devices.syncFailures = 1;
    EXPECT_EQ(TarnModule::find(kKnob)->luminosity(), 50);
    EXPECT_EQ(devices.forcedUpdates, 1);
    // A failed attempt is logged as well: the first request fails, the update is forced, and the
    // second request brings the 50.
    EXPECT_EQ(devices.sent().size(), 2u);

    // Enough to fail both the first attempt and its retry, so the error now reaches the caller.
    devices.syncFailures = 2;
    // Without this the luminosity would come from the cached description and no request would be
    // made to fail.
    TarnModule::find(kKnob)->invalidateCache();
    try {
        TarnModule::find(kKnob)->luminosity();
        ADD_FAILURE() << "no exception";
    } catch (const TarnAPI_Exception &e) {
        EXPECT_EQ(e.errorCode, TARN_IO_ERROR);
        EXPECT_STREQ(e.what(), "hub HUB-4F2A1 is not reachable");
    }
}

TEST_F(FunctionErrors, ABrokenDescriptionIsFollowedByAFullRequest) {
    TarnModule *module = TarnModule::find(kKnob);
    EXPECT_EQ(module->beacon(), 0);
    devices.documents[kKnob] = "{\"module\":";
    module->invalidateCache();
    EXPECT_THROW(module->beacon(), TarnAPI_Exception);
    devices.documents[kKnob] = objtest::knobDocument();
    EXPECT_EQ(module->beacon(), 0);
    auto requests = devices.requestsOf(false);
    // Three getters, three requests: a description that cannot be parsed is not asked for again
    // within the same call, unlike an unreachable hub. The second request is still relative to
    // firmware 51000, the third starts over in full.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1], "GET /bySerial/KNOBDECK-0A1B2/api.json?fw=51000 \r\n\r\n");
    EXPECT_EQ(requests[2], "GET /bySerial/KNOBDECK-0A1B2/api.json \r\n\r\n");
}

TEST_F(FunctionErrors, TheOwnerOfAnAbsentFunctionStaysOffline) {
    // With no device to name, ownerModule still returns a usable object. Its name is built from
    // the class and the function, "Function" and "nobody", and matches no registered device, so it
    // reports itself offline.
    TarnModule *owner = TarnFunction::find("nobody")->ownerModule();
    EXPECT_EQ(owner->getFunc(), "module_of_Function_nobody.module");
    EXPECT_FALSE(owner->isOnline());
    EXPECT_EQ(TarnFunction::find("mute")->ownerModule(), TarnModule::find(kKnob));
}

} // namespace
