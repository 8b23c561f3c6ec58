// The library's settings reach the core, whether set before or after it starts.
#include "tests/integration/objects_hub_test.h"

#include "core/tarnhub.h"

using namespace objectstest;
using testsupport::VirtualHub;

namespace {

// Settings made on the API context are checked where they take effect: in the requests the hub
// receives and in the core's own timeout. No fixture is used, because the values have to be set
// before the library starts. Each test ends with releaseLibrary, which puts the defaults back.
TEST(ObjectsSettings, TheDeviceListValidityDecidesWhetherARefreshAsksTheHubAgain) {
    struct Case {
        int32_t seconds;
        bool askedAgain;
    } cases[] = {{0, true}, {10, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        TarnAPI::context().setDeviceListValidity(c.seconds);
        VirtualHub hub;
        ASSERT_TRUE(hub.start()) << hub.output();
        ASSERT_TRUE(registerAndList(hub.url())) << hub.output();
        auto all = hub.requests();
        // Registration fetches the list itself, so counting starts after it.
        const uint64_t start = all.empty() ? 0 : all.back().sequence;
        // Five waits of 20 ms stay far below the ten-second validity, but a validity of 0 has
        // expired at each refresh.
        for (int i = 0; i < 5; ++i) {
            std::string errmsg;
            ASSERT_EQ(TarnAPI::refreshDevices(errmsg), 0) << errmsg;
            TarnAPI::waitAndHandleEvents(20, errmsg);
        }
        size_t asked = 0;
        // Matching at position 0 leaves out the modules' own documents under /bySerial/.
        for (const auto &record : hub.requests(start))
            if (record.line.rfind("GET /api.json", 0) == 0) ++asked;
        EXPECT_EQ(asked > 0, c.askedAgain) << asked;
        releaseLibrary();
    }
}

TEST(ObjectsSettings, TheNetworkTimeoutOutlivesARestartOfTheCore) {
    TarnAPI::context().setNetworkTimeout(1500);
    std::string errmsg;
    ASSERT_EQ(TarnAPI::initialize(errmsg), 0) << errmsg;
    EXPECT_EQ(tarnNetworkTimeoutMs(), 1500u);
    TarnAPI::context().setNetworkTimeout(2500);
    EXPECT_EQ(tarnNetworkTimeoutMs(), 2500u);
    // Plain release, since releaseLibrary would set the timeout back to 20000 and defeat the
    // check.
    TarnAPI::release();
    ASSERT_EQ(TarnAPI::initialize(errmsg), 0) << errmsg;
    EXPECT_EQ(tarnNetworkTimeoutMs(), 2500u);
    EXPECT_EQ(TarnAPI::context().networkTimeout(), 2500);
    releaseLibrary();
}

} // namespace
