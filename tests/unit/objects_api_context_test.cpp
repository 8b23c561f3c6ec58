/*
 * Checks that the context object passes its settings on to the core settings it was built with.
 * The device list validity is given in seconds and kept in milliseconds, while the network timeout
 * passes unchanged. The cache validity is read from the context itself.
 */
#include "objects/tarnapi_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(ObjectsApiContext, DefaultsAndSettingsRoundTrip) {
    // A store of its own keeps these changes away from the settings of the whole process.
    TarnLocalCoreSettings core;
    TarnAPIContext context(core);
    EXPECT_EQ(context.deviceListValidity(), 10);
    EXPECT_EQ(context.networkTimeout(), 20000);
    EXPECT_EQ(context.cacheValidity(), 5u);
    EXPECT_EQ(context.cacheValidityMs, 5u);

    context.setDeviceListValidity(7);
    EXPECT_EQ(context.deviceListValidity(), 7);
    EXPECT_EQ(core.deviceListValidityMs(), 7000);
    context.setNetworkTimeout(1500);
    EXPECT_EQ(core.networkTimeoutMs(), 1500);
    context.setCacheValidity(250);
    EXPECT_EQ(context.cacheValidityMs, 250u);

    // Seconds are multiplied in 64 bits, and the reading back truncates.
    const int32_t most = std::numeric_limits<int32_t>::max();
    context.setDeviceListValidity(most);
    EXPECT_EQ(core.deviceListValidityMs(), int64_t(most) * 1000);
    EXPECT_EQ(context.deviceListValidity(), most);
    core.setDeviceListValidityMs(2999);
    EXPECT_EQ(context.deviceListValidity(), 2);

    EXPECT_EQ(context.addUdevRule(true), "error: Only available on Linux (tarnapi:96)");
    EXPECT_EQ(context.addUdevRule(false), "error: Only available on Linux (tarnapi:96)");
}

TEST(ObjectsApiContext, TheProcessContextWorksOnTheProcessStore) {
    TarnAPIContext &context = TarnAPIContext::process();
    EXPECT_EQ(&context, &TarnAPIContext::process());
    // The process store outlives this test, so the old timeout is put back at the end for the
    // tests that run later.
    const int32_t saved = context.networkTimeout();
    context.setNetworkTimeout(1234);
    EXPECT_EQ(tarnProcessCoreSettings().networkTimeoutMs(), 1234);
    context.setNetworkTimeout(saved);
}

} // namespace
