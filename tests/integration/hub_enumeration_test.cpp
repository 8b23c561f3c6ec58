// Enumeration of the virtual hub over HTTP: the directory it fills, the compact form of later
// enumerations, and devices that leave.
#include "hub_test_fixture.h"

using hubtest::kHub;
using hubtest::kKnob;
using hubtest::kScreen;
using testsupport::TempDir;

namespace {

class HubEnumeration : public hubtest::HubOverHttp {};

bool contains(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(HubEnumeration, FillsTheDirectoryThenAsksForTheCompactForm) {
    connect();
    std::vector<std::string> directory = tarntest::dumpDirectory({kHub, kKnob, kScreen});
    const int port = vhub().httpPort();
    for (const std::string &line : {
             kHub + " name= product=TarnHub-Ethernet id=14 url=127.0.0.1:" + std::to_string(port) +
                 " beacon=0",
             kKnob + " name= product=Tarn-KnobDeck id=81 url=127.0.0.1:" + std::to_string(port) +
                 "/" + kKnob + " beacon=0",
             kScreen + " name= product=Tarn-TinyScreen id=82 url=127.0.0.1:" +
                 std::to_string(port) + "/" + kScreen + " beacon=0",
             kKnob + ".module Function name= value=",
             kKnob + ".quadratureDecoder1 Sensor name= value=0",
             kKnob + ".anButton8 Function name= value=1000",
             kScreen + ".display Function name= value=ON",
             kHub + ".hubPort1 Function name=" + kKnob + " value=2",
         })
        EXPECT_TRUE(contains(directory, line)) << line << "\nin\n"
                                               << ::testing::PrintToString(directory);
    EXPECT_EQ(hub()->hubSerial, tarnDictPut(kHub.c_str(), -1, 1));
    EXPECT_EQ(requestsStartingWith("GET /api.json"), std::vector<std::string>{"GET /api.json "});

    // Within the validity of the device list nothing is asked; a forced update asks for the
    // compact form and changes nothing.
    collect();
    seen.clear();
    tarnapiUpdateDeviceList(0, nullptr);
    EXPECT_EQ(requestsStartingWith("GET /api.json").size(), 1u);
    char errmsg[TARN_ERRMSG_SIZE] = "";
    ASSERT_EQ(tarnapiUpdateDeviceList(1, errmsg), TARN_SUCCESS) << errmsg;
    std::vector<std::string> api = requestsStartingWith("GET /api.json");
    ASSERT_EQ(api.size(), 2u);
    EXPECT_EQ(api[1], "GET /api.json?fw=61020 ");
    EXPECT_EQ(tarntest::dumpDirectory({kHub, kKnob, kScreen}), directory);
    collect();
    for (const std::string &line : seen)
        EXPECT_EQ(line.compare(0, 6, "value "), 0) << "only values may change: " << line;
    EXPECT_EQ(hub()->enumeration.flags & TARN_HUBENUM_COMPACT_DISABLED, 0);
}

TEST_F(HubEnumeration, APlainAnswerToTheCompactRequestIsFollowedByAPlainRequest) {
    connect({"--no-compact"});
    char errmsg[TARN_ERRMSG_SIZE] = "";
    ASSERT_EQ(tarnapiUpdateDeviceList(1, errmsg), TARN_SUCCESS) << errmsg;
    // The same update read the plain reply to "?fw=", gave up the compact form and asked again.
    EXPECT_EQ(
        requestsStartingWith("GET /api.json"),
        (std::vector<std::string>{"GET /api.json ", "GET /api.json?fw=61020 ", "GET /api.json "}));
    ASSERT_EQ(tarnapiUpdateDeviceList(1, errmsg), TARN_SUCCESS) << errmsg;
    EXPECT_EQ(requestsStartingWith("GET /api.json").back(), "GET /api.json ");
    EXPECT_EQ(requestsStartingWith("GET /api.json").size(), 4u);
    EXPECT_EQ(tarntest::LogCapture::count("Compact api.json encoding disabled for hub"), 1);
    EXPECT_GE(tarnWpDeviceIndex(tarnDictPut(kKnob.c_str(), -1, 1)), 0);
}

TEST_F(HubEnumeration, ADeviceThatLeavesIsRemovedAndComesBack) {
    connect();
    ASSERT_TRUE(vhub().powerCycle("knob", 1500));
    ASSERT_TRUE(pumpUntil([&] { return saw("removal " + kKnob); })) << events();
    EXPECT_FALSE(saw("removal " + kScreen)) << events();
    seen.clear();
    ASSERT_TRUE(pumpUntil([&] { return arrived(kKnob); })) << events();

    // A module taken off its port leaves as well.
    ASSERT_TRUE(vhub().ok("port 2 none"));
    ASSERT_TRUE(pumpUntil([&] { return saw("removal " + kScreen); })) << events();
    EXPECT_LT(tarnWpDeviceIndex(tarnDictPut(kScreen.c_str(), -1, 1)), 0);
}

TEST_F(HubEnumeration, RootUrlsLeadThroughTheHub) {
    connect();
    const std::string root = "http://127.0.0.1:" + std::to_string(vhub().httpPort());
    struct {
        std::string name;
        tarnErrorCode result;
        std::string url, rootSerial;
    } cases[] = {
        {kKnob, TARN_SUCCESS, root + "/bySerial/" + kKnob + "/", kHub},
        {kHub, TARN_SUCCESS, root + "/", ""},
        {"NOSUCHDEVICE", TARN_DEVICE_NOT_FOUND, "", ""},
    };
    for (const auto &c : cases) {
        char url[128] = "x", rootSerial[TARN_SERIAL_SIZE] = "x", errmsg[TARN_ERRMSG_SIZE] = "";
        int needed = -1;
        EXPECT_EQ(
            tarnapiResolveDeviceUrl(c.name.c_str(), rootSerial, url, sizeof url, &needed, errmsg),
            c.result)
            << c.name << ": " << errmsg;
        if (c.result == TARN_SUCCESS) {
            EXPECT_EQ(url, c.url) << c.name;
            EXPECT_EQ(rootSerial, c.rootSerial) << c.name;
            EXPECT_EQ(needed, (int)c.url.size() + 1) << c.name;
        }
    }
    // A buffer too small for the URL still learns the size it needs.
    char small[8];
    int needed = 0;
    EXPECT_EQ(
        tarnapiResolveDeviceUrl(kKnob.c_str(), nullptr, small, sizeof small, &needed, nullptr),
        TARN_SUCCESS);
    EXPECT_EQ(std::string(small), "http://");
    EXPECT_EQ(needed, (int)(root + "/bySerial/" + kKnob + "/").size() + 1);
}

TEST_F(HubEnumeration, AHubThatStopsAnsweringLosesItsDevices) {
    connect();
    vhub().stop();
    ASSERT_TRUE(pumpUntil([&] {
        return saw("removal " + kHub) && saw("removal " + kKnob) && saw("removal " + kScreen);
    })) << events();
}

TEST_F(HubEnumeration, WritesToAWriteProtectedHubNeedTheAdmin) {
    TempDir dir;
    testsupport::writeFile(dir.path() + "/admin", "s3cret\n");
    connect({"--admin-password-file", dir.path() + "/admin"});
    EXPECT_EQ(hub()->writeProtected, 1);
    const std::string write =
        "GET /bySerial/" + kKnob + "/api/anButton1?logicalName=mute&. \r\n\r\n";
    char errmsg[TARN_ERRMSG_SIZE] = "";
    EXPECT_EQ(tarnapiAsyncRequest(kKnob.c_str(), write.data(), (int)write.size(), errmsg),
              TARN_UNAUTHORIZED);
    EXPECT_EQ(std::string(errmsg).substr(0, 41), "Access denied: admin credentials required");
    EXPECT_TRUE(requestsStartingWith("GET /bySerial/" + kKnob + "/api/anButton1").empty());
    EXPECT_EQ(tarntest::LogCapture::count("Retrying after tarnapiUpdateDeviceList"), 0);
}

} // namespace
