/*
 * Tests how the core's one global context is created, found and torn down through tarnapiStartAPI,
 * tarnapiStopAPI and the callback setters. The plain tests start and stop the core themselves,
 * while those on TarnStop work on the context of the CoreTest fixture and check what a stop does
 * first: remove hub devices, wait for a firmware update and drain the USB path. The removal
 * callback and the fake USB hooks are plain functions, so they record into static state that a
 * test must reset before use.
 */
#include "core/tarnapi.h"

#include "core/tarndebug.h"
#include "core/tarnhub.h"
#include "platform/thread.h"
#include "tarnapi_fixture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

using tarntest::CoreTest;
using tarntest::LogCapture;
using tarntest::textOf;

namespace {

std::vector<std::string> &removed() {
    static std::vector<std::string> r;
    return r;
}

// A device descriptor is the string reference of the serial number, hence the cast. The text is
// copied at once because the references end with the core that is being stopped.
void recordRemoval(tarnDeviceDescriptor device) {
    removed().push_back(textOf((tarnStrRef)device));
}

// Takes the lock because a thread inside tarnapiStopAPI may be reading the progress at the same
// moment.
void setFirmwareProgress(tarnContext *ctx, int progress) {
    tarnLockEnter(ctx->firmware.lock);
    ctx->firmware.progress = progress;
    tarnLockLeave(ctx->firmware.lock);
}

} // namespace

TEST(TarnContext, SecondStartIsBusyAndLeavesTheFirstIntact) {
    ASSERT_EQ(tarnapiStartAPI(nullptr), TARN_SUCCESS);
    tarnContext *first = tarnContextGet();
    tarnapiSetLogCallback(LogCapture::callback);
    tarnStrRef serial = tarntest::intern("KNOBDECK-1");
    ASSERT_EQ(tarnWpRegister(serial, -1, -1, 0, tarntest::usbUrl(serial), -1), 3);

    char errmsg[TARN_ERRMSG_SIZE] = "";
    EXPECT_EQ(tarnapiStartAPI(errmsg), TARN_DEVICE_BUSY);
    // rfind with position 0 can match at the start alone, so this is a prefix test that ignores
    // the rest of the message.
    EXPECT_EQ(std::string(errmsg).rfind("Api already started (tarnapi:", 0), 0u) << errmsg;

    EXPECT_EQ(tarnContextGet(), first);
    // The refused start must not have emptied the directory: the serial still resolves to the same
    // reference, and below the log callback still gets its line once.
    EXPECT_EQ(tarnWpResolve(tarnDictPut("KNOBDECK-1", -1, 1)), serial);
    LogCapture::clear();
    tarnDebugLog("tarnapi", 1, "still here\n");
    EXPECT_EQ(LogCapture::count("still here"), 1);
    tarnapiStopAPI();
}

TEST(TarnContext, StopTwiceIsHarmlessAndTheCoreStartsAfresh) {
    ASSERT_EQ(tarnapiStartAPI(nullptr), TARN_SUCCESS);
    tarntest::intern("FORGOTTEN");
    tarnapiStopAPI();
    EXPECT_EQ(tarnContextGet(), nullptr);
    tarnapiStopAPI();

    ASSERT_EQ(tarnapiStartAPI(nullptr), TARN_SUCCESS);
    // With 1 as last argument the text is looked up but not added, so a string from before the
    // stop gives the invalid reference. "Module" is found because a fresh dictionary already holds
    // it.
    EXPECT_EQ(tarnDictPut("FORGOTTEN", -1, 1), TARN_INVALID_REF);
    EXPECT_EQ(tarnDictPut("Module", -1, 1), TARN_REF_MODULE_CLASS);
    tarnapiStopAPI();
}

TEST(TarnContext, EntryPointsWithoutContextSayNotInitialized) {
    // Makes sure that no context is left over from an earlier test in the same process.
    tarnapiStopAPI();
    tarnDeviceInfo info;
    char text[64];
    int needed;
    std::vector<std::function<int(char *)>> calls = {
        [&](char *e) { return tarnapiDescribeDevice(1, &info, e); },
        [&](char *e) {
            return tarnapiDescribeFunction(1, nullptr, text, nullptr, nullptr, nullptr, nullptr, e);
        },
        [&](char *e) { return tarnapiListHubDevices("HUB", text, sizeof text, &needed, e); },
        [&](char *e) { return tarnapiDeviceSubPath(1, nullptr, text, sizeof text, &needed, e); },
    };
    for (auto &call : calls) {
        char errmsg[TARN_ERRMSG_SIZE] = "";
        EXPECT_EQ(call(errmsg), TARN_NOT_INITIALIZED);
        EXPECT_EQ(std::string(errmsg).rfind("API not initialized (tarnapi:", 0), 0u) << errmsg;
        // The code must come back without a message buffer too.
        EXPECT_EQ(call(nullptr), TARN_NOT_INITIALIZED);
    }
}

TEST(TarnContext, SettingACallbackStartsTheCore) {
    tarnapiStopAPI();
    ASSERT_EQ(tarnapiSetDeviceRemovalCallback(recordRemoval), TARN_SUCCESS);
    tarnContext *ctx = tarnContextGet();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(tarnCallbackLoad(ctx->callbacks.deviceRemoval), &recordRemoval);
    tarnapiStopAPI();
}

class TarnStop : public CoreTest {};

// The hub is put into the table by hand, so no connection is needed. USB-1 is registered as well
// but does not sit behind the hub, and its removal must not be reported.
TEST_F(TarnStop, UnregistersEveryHubAndRemovesItsDevices) {
    tarnUrlRef url = tarntest::hubUrl("127.0.0.1", 4444);
    auto *hub = (tarnHubRecord *)calloc(1, sizeof(tarnHubRecord));
    hub->url = url;
    hub->hubSerial = addDevice("HUB-1", url);
    ctx->hubs[3] = hub;
    addDevice("KNOB-1", tarntest::childUrl(url, "KNOB-1"));
    tarnStrRef usb = tarntest::intern("USB-1");
    ASSERT_GE(tarnWpRegister(usb, -1, -1, 0, tarntest::usbUrl(usb), -1), 0);

    removed().clear();
    tarnapiSetDeviceRemovalCallback(recordRemoval);
    tarnapiStopAPI();
    // Compared as a set, since the order of the removals is not part of the contract.
    EXPECT_EQ(std::set<std::string>(removed().begin(), removed().end()),
              (std::set<std::string>{"HUB-1", "KNOB-1"}));
}

// A progress of 50 holds the stop back and 100 lets it finish. An error code in place of the
// progress means that the update has ended too, so the stop must not wait for it.
TEST_F(TarnStop, WaitsForARunningFirmwareUpdateButNotForAFailedOne) {
    setFirmwareProgress(ctx, 50);
    ctx->firmware.serial = strdup("KNOB-1");
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        tarnapiStopAPI();
        stopped = true;
    });
    tarnSleepMs(100);
    EXPECT_FALSE(stopped);
    setFirmwareProgress(ctx, 100);
    stopper.join();
    EXPECT_TRUE(stopped);

    ASSERT_EQ(tarnapiStartAPI(nullptr), TARN_SUCCESS);
    // The fixture's ctx pointed to the context that was just stopped, so the new one has to be
    // fetched.
    tarnContext *second = tarnContextGet();
    setFirmwareProgress(second, TARN_IO_ERROR);
    tarnThread *th = tarnThreadStart([](void *) { tarnapiStopAPI(); }, nullptr);
    // The join is limited to ten seconds, which a std::thread cannot do. If the stop hangs, the
    // code below sets the progress to 100 so that the thread can end before the test returns.
    int ended = tarnThreadJoin(th, 10000);
    EXPECT_EQ(ended, 1) << "Stop kept waiting for an update that had failed";
    if (!ended) {
        setFirmwareProgress(second, 100);
        tarnThreadJoin(th, TARN_WAIT_INFINITE);
    }
}

namespace {

// Stands in for the USB path. Each process call takes one item off pending, so hasPending turns
// false after as many calls as there were items.
struct FakeUsb {
    static int pending;
    static int processed;
    static int stopped;
    static int hasPending(tarnContext *) { return pending > 0; }
    static void process(tarnContext *) {
        processed++;
        pending--;
    }
    static void stop(tarnContext *) { stopped++; }
    static int describe(tarnContext *, tarnStrRef, tarnDeviceInfo *) { return -1; }
};
int FakeUsb::pending, FakeUsb::processed, FakeUsb::stopped;
const tarnUsbHooks fakeUsbHooks = {FakeUsb::hasPending, FakeUsb::process, FakeUsb::stop,
                                   FakeUsb::describe};

} // namespace

// Two pending items must lead to two process calls and then one stop. Stopping without draining
// would leave processed at 0.
TEST_F(TarnStop, DrainsTheUsbPathBeforeStoppingIt) {
    FakeUsb::pending = 2;
    FakeUsb::processed = FakeUsb::stopped = 0;
    ctx->usbHooks = &fakeUsbHooks;
    ctx->registered |= TARN_REG_USB;
    tarnapiStopAPI();
    EXPECT_EQ(FakeUsb::processed, 2);
    EXPECT_EQ(FakeUsb::stopped, 1);
}
