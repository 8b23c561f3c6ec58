/*
 * Checks module objects against simulated devices, whose replies the tests set and whose requests
 * and log switches they read back through `devices`. A test looks a module up by serial number,
 * then compares its settings, functions, logs or parent hub with the expected values. Errors
 * surface as a thrown exception or, once exceptions are disabled, as an error value in place of
 * the result, so a test that wants a throw asks for it before switching them off.
 */
#include "tests/unit/tarnfunction_test_devices.h"

#include <string>
#include <vector>

namespace {

using objtest::kHub;
using objtest::kKnob;
using objtest::ObjectLayerTest;

using ModuleObject = ObjectLayerTest;

TEST_F(ModuleObject, IdentityAndSettingsFromTheDescription) {
    TarnModule *module = TarnModule::find(kKnob);
    EXPECT_EQ(module->productName(), "Tarn-KnobDeck");
    EXPECT_EQ(module->serial(), kKnob);
    EXPECT_EQ(module->productRelease(), 3);
    EXPECT_EQ(module->firmwareRelease(), "51000");
    EXPECT_EQ(module->persistentSettings(), 0);
    EXPECT_EQ(module->upTime(), 123456);
    EXPECT_EQ(module->usbCurrent(), 120);
    EXPECT_EQ(module->rebootCountdown(), 0);
    // The display name prefers the logical name and falls back on the serial number. A function
    // joins the module's display name to its own logical name or, without one, its id: deck.mute,
    // deck.quadratureDecoder1.
    EXPECT_EQ(module->logicalName(), "deck");
    EXPECT_EQ(module->displayName(), "deck");
    EXPECT_EQ(module->moduleHardwareId(), "KNOBDECK-0A1B2.module");
    EXPECT_EQ(TarnModule::find(kHub)->productNameAndRevision(), "Tarn-Hub") << "release 1";
    EXPECT_EQ(TarnModule::find(kHub)->displayName(), kHub) << "no logical name";
    EXPECT_EQ(TarnFunction::find("mute")->displayName(), "deck.mute");
    EXPECT_EQ(TarnFunction::find("KNOBDECK-0A1B2.quadratureDecoder1")->displayName(),
              "deck.quadratureDecoder1");
}

TEST_F(ModuleObject, IteratesTheModulesOfTheDirectory) {
    std::vector<std::string> serials;
    // The cap of 10 turns a next() that never ends into a failed comparison instead of a hang.
    for (TarnModule *m = TarnModule::first(); m && serials.size() < 10; m = m->next())
        serials.push_back(m->serialNumber());
    EXPECT_EQ(serials, (std::vector<std::string>{kHub, kKnob}));

    TarnAPI::release();
    // The simulated devices are registered again between release() and initialize(); no module of
    // the earlier directory may survive the restart.
    tarnSetCoreRequests(&devices);
    std::string errmsg;
    ASSERT_EQ(TarnAPI::initialize(errmsg), 0);
    EXPECT_EQ(TarnModule::first(), nullptr) << "an empty directory";
}

TEST_F(ModuleObject, EnumeratesItsFunctions) {
    TarnModule *module = TarnModule::find(kKnob);
    ASSERT_EQ(module->countFunctions(), 2);
    EXPECT_EQ(module->functionIdAt(0), "anButton1");
    EXPECT_EQ(module->functionTypeAt(0), "AnButton");
    EXPECT_EQ(module->functionTypeAt(1), "QuadratureDecoder");
    EXPECT_EQ(module->functionBaseTypeAt(1), "Sensor");
    EXPECT_EQ(module->functionBaseTypeAt(0), "Function");
    // Index 2 is one past the last of the two functions.
    EXPECT_THROW(module->functionIdAt(2), TarnAPI_Exception);
    TarnAPI::disableExceptions();
    EXPECT_EQ(module->functionIdAt(-1), "!INVALID!");
    // find() gives an object even for an unknown serial number; the error appears when the object
    // is used, here in place of the count.
    EXPECT_EQ(TarnModule::find("ABSENT-1")->countFunctions(), TARN_DEVICE_NOT_FOUND);
}

TEST_F(ModuleObject, LogsAndUploads) {
    TarnModule *module = TarnModule::find(kKnob);
    // The key is the exact request text, so lastLogs() must send these very bytes; it returns the
    // body after the blank line.
    devices.replies["GET /bySerial/KNOBDECK-0A1B2/logs.txt HTTP/1.1\r\n\r\n"] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nstarted\nready\n";
    EXPECT_EQ(module->lastLogs(), "started\nready\n");

    TarnAPI::disableExceptions();
    EXPECT_EQ(module->log("line one\r\n"), TARN_IO_ERROR) << "the device refuses the upload";
    devices.uploadReply = "HTTP/1.1 200 OK\r\n\r\nOK";
    EXPECT_EQ(module->log("line one\r\n"), 0);
    auto sent = devices.requestsOf(false);
    ASSERT_FALSE(sent.empty());
    const std::string &upload = sent.back();
    const std::string head = "POST /bySerial/KNOBDECK-0A1B2/upload.html HTTP/1.1\r\n"
                             "Content-Type: multipart/form-data; boundary=";
    ASSERT_EQ(upload.rfind(head, 0), 0u) << upload;
    // The boundary is read back from the request because its six middle characters are not fixed.
    // It must then recur before the part and, with a trailing --, at the end.
    std::string boundary = upload.substr(head.size(), 10);
    EXPECT_EQ(boundary.substr(0, 2), "Zz");
    EXPECT_EQ(boundary.substr(8), "zZ");
    EXPECT_EQ(upload.substr(head.size()),
              boundary + "\r\n\r\n--" + boundary +
                  "\r\nContent-Disposition: form-data; name=\"logs.txt\"; filename=\"api\"\r\n"
                  "Content-Type: application/octet-stream\r\n"
                  "Content-Transfer-Encoding: binary\r\n\r\nline one\r\n\r\n--" +
                  boundary + "--\r\n");
}

TEST_F(ModuleObject, LogCallbackWatchesTheDeviceLog) {
    TarnModule *module = TarnModule::find(kKnob);
    std::vector<std::string> lines;
    EXPECT_EQ(module->setLogCallback([&](TarnModule *m, const std::string &line) {
        EXPECT_EQ(m, module);
        lines.push_back(line);
    }),
              0);
    EXPECT_EQ(devices.logWatch, std::vector<std::string>{"KNOBDECK-0A1B2 on"});
    tarnCallDeviceLog(knob, "booted");
    EXPECT_EQ(lines, std::vector<std::string>{"booted"});
    // Removing the callback must also switch off the log watch on the device.
    module->setLogCallback(nullptr);
    EXPECT_EQ(devices.logWatch.back(), "KNOBDECK-0A1B2 off");

    TarnAPI::disableExceptions();
    EXPECT_EQ(
        TarnModule::find("ABSENT-1")->setLogCallback([](TarnModule *, const std::string &) {}),
        TARN_DEVICE_NOT_FOUND);
}

TEST_F(ModuleObject, APlainDeviceHasNoSubDevicesAndItsHubAsParent) {
    EXPECT_TRUE(TarnModule::find(kKnob)->subDevices().empty());
    EXPECT_EQ(TarnModule::find(kKnob)->parentHub(), kHub);
}

} // namespace
