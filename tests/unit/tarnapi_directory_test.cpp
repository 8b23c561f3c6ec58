/*
 * Tests the calls that answer questions about devices and functions from the directory: describe a
 * device, describe a function, list what is behind a hub, and split a device's place into root and
 * path. The fixture fills the white pages and the hub table by hand, so no network is used. A
 * device attached by USB is described through the context's USB hooks when they are set, otherwise
 * from the white pages like the others. The tests also fix how sizes are reported and what stays
 * untouched after a failure.
 */
#include "core/tarnapi.h"

#include "core/tarnhub.h"
#include "tarnapi_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>

using tarntest::CoreTest;
using tarntest::intern;

namespace {

bool startsWith(const char *text, const std::string &prefix) {
    return std::string(text).rfind(prefix, 0) == 0;
}

// Answers with an id and a firmware text that the white pages do not hold, so a test can tell
// which source replied.
int usbDescribe(tarnContext *, tarnStrRef, tarnDeviceInfo *info) {
    memset(info, 0, sizeof *info);
    info->deviceId = 0x99;
    strcpy(info->firmware, "usb-firmware");
    return 0;
}
// Just the describe hook is filled in. The table suits tests in which the other three are not
// called.
const tarnUsbHooks usbHooks = {nullptr, nullptr, nullptr, usbDescribe};

} // namespace

// A hub at 127.0.0.1:4444 whose own device is HUB1, with KNOB1 and SCREEN1 behind it.
class TarnDirectoryApi : public CoreTest {
  protected:
    // The base class comes first because the registrations below need its running core and the ctx
    // it provides.
    void SetUp() override {
        CoreTest::SetUp();
        url = tarntest::hubUrl("127.0.0.1", 4444);
        hubSerial = addDevice("HUB1", url, "hub");
        knob = intern("KNOB1");
        // KNOB1 is registered directly, not with addDevice, to give it the logical name, product,
        // id and beacon that the tests read back.
        tarnWpRegister(knob, intern("knobs"), intern("Tarn-KnobDeck"), 0x41,
                       tarntest::childUrl(url, "KNOB1"), 1);
        addDevice("SCREEN1", tarntest::childUrl(url, "SCREEN1"));
        // An entry in the hub table is what makes HUB1 a hub. Its white pages entry alone would
        // not do, as the KNOB1 row of the listing test shows.
        auto *hub = (tarnHubRecord *)calloc(1, sizeof(tarnHubRecord));
        hub->url = url;
        hub->hubSerial = hubSerial;
        ctx->hubs[5] = hub;
    }
    tarnUrlRef url;
    tarnStrRef hubSerial, knob;
};

// The white pages hold no firmware or release, so these come back as an empty text and 0.
TEST_F(TarnDirectoryApi, DescribesADeviceFromTheWhitePages) {
    tarnDeviceInfo info;
    ASSERT_EQ(tarnapiDescribeDevice(knob, &info, nullptr), TARN_SUCCESS);
    EXPECT_EQ(info.vendorId, TARN_USB_VENDOR_ID);
    EXPECT_EQ(info.deviceId, 0x41);
    EXPECT_EQ(info.deviceRelease, 0);
    EXPECT_EQ(info.interfaceCount, 1);
    EXPECT_STREQ(info.manufacturer, "Tarnwick");
    EXPECT_STREQ(info.productName, "Tarn-KnobDeck");
    EXPECT_STREQ(info.serial, "KNOB1");
    EXPECT_STREQ(info.logicalName, "knobs");
    EXPECT_STREQ(info.firmware, "");
    EXPECT_EQ(info.beacon, 1);

    // A negative descriptor is an invalid argument. GONE1 is a known string without a device and
    // 0x12345 is no registered device either, so both are "not found".
    struct Case {
        tarnDeviceDescriptor device;
        tarnDeviceInfo *info;
        int code;
        const char *message;
    } cases[] = {
        {-1, &info, TARN_INVALID_ARGUMENT, "Invalid argument (tarnapi:"},
        {knob, nullptr, TARN_INVALID_ARGUMENT, "Invalid argument (tarnapi:"},
        {intern("GONE1"), &info, TARN_DEVICE_NOT_FOUND, "Device not found (tarnapi:"},
        {0x12345, &info, TARN_DEVICE_NOT_FOUND, "Device not found (tarnapi:"},
    };
    for (const Case &c : cases) {
        char errmsg[TARN_ERRMSG_SIZE] = "";
        EXPECT_EQ(tarnapiDescribeDevice(c.device, c.info, errmsg), c.code);
        EXPECT_TRUE(startsWith(errmsg, c.message)) << errmsg;
    }
}

// The same device is asked for twice, before and after the hooks are set, to show that the source
// is chosen at each call.
TEST_F(TarnDirectoryApi, AsksTheUsbPathForADeviceAttachedByUsb) {
    tarnStrRef usb = intern("USB1");
    tarnWpRegister(usb, -1, -1, 0x41, tarntest::usbUrl(usb), -1);
    tarnDeviceInfo info;
    ASSERT_EQ(tarnapiDescribeDevice(usb, &info, nullptr), TARN_SUCCESS);
    EXPECT_EQ(info.deviceId, 0x41); // no USB path running: the white pages answer

    ctx->usbHooks = &usbHooks;
    ASSERT_EQ(tarnapiDescribeDevice(usb, &info, nullptr), TARN_SUCCESS);
    EXPECT_STREQ(info.firmware, "usb-firmware");
    ASSERT_EQ(tarnapiDescribeDevice(knob, &info, nullptr), TARN_SUCCESS);
    EXPECT_STREQ(info.firmware, ""); // a network device never asks the USB path
}

TEST_F(TarnDirectoryApi, DescribesAFunctionAndItsDevice) {
    // The zero bytes pad the value to six bytes. What is read back ends at the first of them, as
    // "15".
    tarnYpRegister(intern("AnButton"), knob, intern("anButton8"), intern("mute"), 0, 7,
                   "15\0\0\0\0");
    tarnFunctionDescriptor function = tarnYpResolve("AnButton", "mute");
    ASSERT_GE(function, 0);
    tarnDeviceDescriptor device = -1;
    char serial[TARN_SERIAL_SIZE], functionId[TARN_NAME_SIZE], value[TARN_VALUE_SIZE];
    // The two null outputs are allowed: a caller passes null for what it does not need.
    ASSERT_EQ(tarnapiDescribeFunction(function, &device, serial, functionId, nullptr, nullptr,
                                      value, nullptr),
              TARN_SUCCESS);
    EXPECT_EQ(device, knob);
    EXPECT_STREQ(serial, "KNOB1");
    EXPECT_STREQ(functionId, "anButton8");
    EXPECT_STREQ(value, "15");

    char errmsg[TARN_ERRMSG_SIZE] = "";
    // A function descriptor holds the device reference in the low 16 bits and the function's
    // reference above them: device 0x0012 and function 0x0034 would give 0x00340012. This one is
    // well formed, but KNOB1 has no anButton1 registered.
    tarnFunctionDescriptor unknown =
        (tarnFunctionDescriptor)(knob | (uint32_t)intern("anButton1") << 16);
    EXPECT_EQ(
        tarnapiDescribeFunction(unknown, &device, serial, nullptr, nullptr, nullptr, value, errmsg),
        TARN_DEVICE_NOT_FOUND);
    EXPECT_TRUE(startsWith(errmsg, "Device not found (tarnapi:")) << errmsg;
}

// The needed size is an estimate above the real length: 42 for a text of 13 characters. The buffer
// is measured against the estimate, so 44 works (42 < 43) and 43 gives an empty text although 13
// characters would fit.
TEST_F(TarnDirectoryApi, ListsTheDevicesBehindAHubBySerial) {
    struct Case {
        const char *hub;
        int size;
        int result;
        const char *text;
        int needed;
    } cases[] = {
        {"HUB1", 64, 13, "KNOB1,SCREEN1", 42},
        {"HUB1", 44, 13, "KNOB1,SCREEN1", 42},
        {"HUB1", 43, 0, "", 42}, // 42 >= 43 - 1: nothing is written
        {"hub", 64, 0, "", 0},   // a logical name is no hub serial
        {"KNOB1", 64, 0, "", 0}, // a device that is no registered hub
        {"NOHUB", 64, 0, "", 0},
    };
    for (const Case &c : cases) {
        char buffer[64];
        // With the buffer full of '#', an empty result proves that a terminator was stored.
        memset(buffer, '#', sizeof buffer);
        int needed = -1;
        EXPECT_EQ(tarnapiListHubDevices(c.hub, buffer, c.size, &needed, nullptr), c.result)
            << c.hub << " " << c.size;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(needed, c.needed);
    }
    char buffer[8];
    char errmsg[TARN_ERRMSG_SIZE] = "";
    EXPECT_EQ(tarnapiListHubDevices("HUB1", nullptr, 8, nullptr, errmsg), TARN_INVALID_ARGUMENT);
    EXPECT_TRUE(startsWith(errmsg, "Invalid argument (tarnapi:")) << errmsg;
    EXPECT_EQ(tarnapiListHubDevices("HUB1", buffer, 0, nullptr, nullptr), TARN_INVALID_ARGUMENT);
}

// The needed size counts the root serial, the path and one terminator. For KNOB1 that is 4 + 16 +
// 1 = 21, for the hub itself 4 + 1 + 1 = 6.
TEST_F(TarnDirectoryApi, GivesTheSubPathBelowTheRootDevice) {
    struct Case {
        tarnDeviceDescriptor device;
        int code;
        const char *root;
        const char *path;
        int needed;
    } cases[] = {
        {knob, TARN_SUCCESS, "HUB1", "/bySerial/KNOB1/", 21},
        {hubSerial, TARN_SUCCESS, "HUB1", "/", 6},
        {intern("GONE1"), TARN_DEVICE_NOT_FOUND, "", "", -1},
        {-3, TARN_DEVICE_NOT_FOUND, "", "", -1},
    };
    for (const Case &c : cases) {
        char root[TARN_SERIAL_SIZE] = "", path[64] = "";
        // Stays -1 in the rows that fail, which shows that no size is reported for an unknown
        // device.
        int needed = -1;
        EXPECT_EQ(tarnapiDeviceSubPath(c.device, root, path, sizeof path, &needed, nullptr),
                  c.code);
        EXPECT_STREQ(root, c.root);
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(needed, c.needed);
    }
    char errmsg[TARN_ERRMSG_SIZE] = "";
    EXPECT_EQ(tarnapiDeviceSubPath(knob, nullptr, nullptr, 0, nullptr, errmsg),
              TARN_INVALID_ARGUMENT);
    EXPECT_TRUE(startsWith(errmsg, "Invalid argument (tarnapi:")) << errmsg;
}
