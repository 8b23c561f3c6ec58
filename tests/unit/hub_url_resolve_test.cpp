// The root URL of a device: the hub it is reached through, with the protocol and port the
// hub uses, and the device's path below the hub.
#include "core/tarnhub.h"
#include "tests/unit/tarnapi_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The fixture fills the hub table by hand, so a test controls which URL and serial each hub has.
class HubRootUrl : public tarntest::CoreTest {
  protected:
    // A hub record in the table, as registration leaves it but without a thread.
    tarnUrlRef addHub(int slot, const std::string &url, const std::string &serial) {
        tarnHubRecord *hub = nullptr;
        char errmsg[TARN_ERRMSG_SIZE] = "";
        // ASSERT macros cannot be used in a function that returns a value, so a failed creation is
        // only recorded here and the null check below ends the helper.
        EXPECT_EQ(tarnHubCreate(url.c_str(), &hub, errmsg), TARN_SUCCESS) << errmsg;
        if (!hub) return TARN_INVALID_REF;
        ctx->hubs[slot] = hub;
        // The hub is also a device at its own URL. The reference kept here lets a lookup report
        // the hub's serial as the root of the devices below it.
        hub->hubSerial = addDevice(serial, hub->url);
        return hub->url;
    }
};

TEST_F(HubRootUrl, NamesTheHubAndThePathBelowIt) {
    tarnUrlRef ws = addHub(0, "192.168.1.20", "HUB-WS");
    addDevice("KNOB-1", tarnUrlChild(ws, "/bySerial/KNOB-1/api"), "knobs");
    tarnUrlRef http = addHub(1, "http://user:pw@hub.lan:8080/sub", "HUB-HTTP");
    addDevice("SCREEN-1", tarnUrlChild(http, "/bySerial/SCREEN-1/api"));
    tarnStrRef usb = tarntest::intern("USB-1");
    ASSERT_GE(tarnWpRegister(usb, -1, -1, 0, tarntest::usbUrl(usb), -1), 0);

    // An empty root marks a device with no hub above it: the hub itself or a USB device. The URL
    // without a port gets 4444, while 8080 is kept; the credentials, /sub and the trailing api are
    // dropped.
    const struct {
        const char *name, *url, *root;
    } cases[] = {
        {"KNOB-1", "ws://192.168.1.20:4444/bySerial/KNOB-1/", "HUB-WS"},
        {"knobs", "ws://192.168.1.20:4444/bySerial/KNOB-1/", "HUB-WS"},
        {"HUB-WS", "ws://192.168.1.20:4444/", ""},
        {"SCREEN-1", "http://hub.lan:8080/bySerial/SCREEN-1/", "HUB-HTTP"},
        {"USB-1", "usb", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The buffers start as "x", so an expected empty root proves that the call wrote it.
        char root[TARN_SERIAL_SIZE] = "x", url[128] = "x", errmsg[TARN_ERRMSG_SIZE] = "";
        int needed = 0;
        ASSERT_EQ(tarnapiResolveDeviceUrl(c.name, root, url, sizeof url, &needed, errmsg),
                  TARN_SUCCESS)
            << errmsg;
        EXPECT_STREQ(url, c.url);
        EXPECT_STREQ(root, c.root);
        EXPECT_EQ(needed, (int)strlen(c.url) + 1);
    }

    // Too small a buffer: nothing beyond it is written, and needed tells the size.
    char small[8];
    int needed = 0;
    ASSERT_EQ(tarnapiResolveDeviceUrl("KNOB-1", nullptr, small, sizeof small, &needed, nullptr),
              TARN_SUCCESS);
    EXPECT_STREQ(small, "ws://19");
    EXPECT_EQ(needed, 40);
    char four[4] = "x";
    ASSERT_EQ(tarnapiResolveDeviceUrl("USB-1", nullptr, four, sizeof four, &needed, nullptr), 0);
    EXPECT_STREQ(four, "");
}

TEST_F(HubRootUrl, RefusesWhatItCannotResolve) {
    char url[64], errmsg[TARN_ERRMSG_SIZE] = "";
    int needed;
    EXPECT_EQ(tarnapiResolveDeviceUrl("NOBODY", nullptr, url, sizeof url, &needed, errmsg),
              TARN_DEVICE_NOT_FOUND);
    // The message goes on with a part in parentheses, which is cut off before comparing.
    EXPECT_EQ(std::string(errmsg).substr(0, std::string(errmsg).find(" (")), "Device not found");
    EXPECT_EQ(tarnapiResolveDeviceUrl("NOBODY", nullptr, nullptr, 0, nullptr, errmsg),
              TARN_INVALID_ARGUMENT);
    // This has to come last, because the API stays stopped for the rest of the test. The unknown
    // name now gives another code, so the state is checked before the lookup.
    tarnapiStopAPI();
    EXPECT_EQ(tarnapiResolveDeviceUrl("NOBODY", nullptr, url, sizeof url, &needed, errmsg),
              TARN_NOT_INITIALIZED);
}

} // namespace
