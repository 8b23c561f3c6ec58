/*
 * Exercises the device directory: registering devices, finding them by serial or logical name,
 * removing them, and listing or addressing them by hub. The fixture's SetUp installs a removal
 * callback and builds the hub URL from which child URLs are derived. A removal reaches
 * recordRemoval, which logs the serial and then runs the hook that a test may have set. Results
 * are checked through the lookup functions and in ctx->devices directly, since a device's index
 * has to agree in both.
 */
#include "core/tarnhash_table.h"

#include "tarnapi_fixture.h"

#include <set>
#include <string>

using tarntest::CoreTest;
using tarntest::intern;
using tarntest::LogCapture;
using tarntest::textOf;

namespace {

// The vector outlives a test, so SetUp has to clear it; otherwise serials from an earlier test
// would show up in the next comparison.
std::vector<std::string> &removals() {
    static std::vector<std::string> r;
    return r;
}

// What a removal callback does besides recording the device: set by each test.
void (*onRemoval)(tarnStrRef device) = nullptr;

// The serial is logged before the hook runs, so devices that the hook marks in turn come after the
// one that set them off.
void recordRemoval(tarnDeviceDescriptor device) {
    removals().push_back(textOf((tarnStrRef)device));
    if (onRemoval) onRemoval((tarnStrRef)device);
}

} // namespace

class TarnWhitePages : public CoreTest {
  protected:
    // child() reads hub, which stays invalid until this has run. A hook left over from an earlier
    // test would act on this test's devices, so it is reset too.
    void SetUp() override {
        CoreTest::SetUp();
        removals().clear();
        onRemoval = nullptr;
        tarnapiSetDeviceRemovalCallback(recordRemoval);
        hub = tarntest::hubUrl("127.0.0.1", 4444);
    }
    tarnUrlRef child(const std::string &serial) { return tarntest::childUrl(hub, serial); }
    tarnUrlRef hub = TARN_INVALID_REF;
};

// The rows run in order on one device, so a result depends on what earlier rows stored. An
// argument of -1 leaves the stored value alone: after beacon 1 the -1 row reports 0, and the later
// 0 counts as a change from 1. Product name and id are stored but raise neither flag.
TEST_F(TarnWhitePages, RegistrationReportsWhatChanged) {
    tarnStrRef serial = intern("KNOB1");
    struct Case {
        const char *what;
        int logicalName, productName, productId, beacon;
        int result;
    } cases[] = {
        {"new device", -1, -1, 0, -1, TARN_WP_NAME_CHANGED | TARN_WP_BEACON_CHANGED},
        {"nothing new", -1, -1, 0, -1, 0},
        {"logical name", intern("knob"), -1, 0, -1, TARN_WP_NAME_CHANGED},
        {"same logical name", intern("knob"), -1, 0, -1, 0},
        {"beacon on", -1, -1, 0, 1, TARN_WP_BEACON_CHANGED},
        {"beacon still on", -1, -1, 0, 1, 0},
        {"beacon unknown", -1, -1, 0, -1, 0},
        {"both", intern("deck"), -1, 0, 0, TARN_WP_NAME_CHANGED | TARN_WP_BEACON_CHANGED},
        {"product data", -1, intern("Tarn-KnobDeck"), 0x41, -1, 0},
        {"product id 0 keeps it", -1, -1, 0, -1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tarnWpRegister(serial, c.logicalName, c.productName, c.productId, child("KNOB1"),
                                 c.beacon),
                  c.result)
            << c.what;
    tarnWpFields f;
    ASSERT_EQ(tarnWpGet(serial, &f), 0);
    EXPECT_EQ(textOf(f.logicalName), "deck");
    EXPECT_EQ(textOf(f.productName), "Tarn-KnobDeck");
    EXPECT_EQ(f.productId, 0x41);
    EXPECT_EQ(f.beacon, 0);
    EXPECT_EQ(f.url, child("KNOB1"));
    EXPECT_EQ(ctx->devices[f.deviceIndex].serial, serial);
}

TEST_F(TarnWhitePages, RefusesSerialsThatCannotNameADevice) {
    EXPECT_EQ(tarnWpRegister(TARN_REF_EMPTY, -1, -1, 0, hub, -1), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(tarnWpRegister(TARN_INVALID_REF, -1, -1, 0, hub, -1), TARN_INVALID_ARGUMENT);
    EXPECT_EQ(tarnWpDeviceIndex(TARN_REF_EMPTY), -1);
}

// A freed index is reused before a new one is taken: A1, B1 and C1 get 0, 1 and 2, D1 takes over 1
// from B1, and E1 goes on to 3.
TEST_F(TarnWhitePages, RemovalSweepHandsTheDeviceIndexToTheNextDevice) {
    tarnStrRef a = addDevice("A1", child("A1"));
    tarnStrRef b = addDevice("B1", child("B1"), "middle");
    tarnStrRef c = addDevice("C1", child("C1"));
    ASSERT_EQ(tarnWpDeviceIndex(b), 1);
    ASSERT_EQ(tarnYpRegister(intern("AnButton"), b, intern("anButton1"), -1, 0, 1, nullptr), 1);

    tarnWpMarkForRemoval(b);
    // Marking the same device twice must report it once.
    tarnWpMarkForRemoval(b);
    EXPECT_EQ(removals(), std::vector<std::string>{"B1"});
    EXPECT_EQ(tarnWpDeviceIndex(b), -1);
    EXPECT_EQ(tarnWpResolve(intern("middle")), -1);
    EXPECT_EQ(ctx->devices[1].serial, TARN_EMPTY_REF);
    EXPECT_EQ(tarnYpResolve("AnButton", "B1.anButton1"), -1);

    tarnStrRef d = addDevice("D1", child("D1"));
    tarnStrRef e = addDevice("E1", child("E1"));
    EXPECT_EQ(tarnWpDeviceIndex(d), 1);
    EXPECT_EQ(tarnWpDeviceIndex(e), 3);
    EXPECT_EQ(tarnWpDeviceIndex(a), 0);
    EXPECT_EQ(tarnWpDeviceIndex(c), 2);
    // The new owner of index 1 inherits none of the old device's functions.
    tarnFunctionDescriptor desc = 0;
    // B1 had a function at index 1, so a leftover function index would be hit here. desc starts at
    // 0, so reading -1 afterwards shows that the call wrote it.
    EXPECT_EQ(tarnYpSetValueByIndex(1, 1, "abcdef", &desc), 0);
    EXPECT_EQ(desc, -1);
    EXPECT_EQ(ctx->devices[1].serial, d);
}

TEST_F(TarnWhitePages, RemovalCallbackMayMarkMoreDevicesAndStillDescribeItsOwn) {
    tarnStrRef a = addDevice("A1", child("A1"));
    tarnStrRef b = addDevice("B1", child("B1"));
    tarnStrRef keep = addDevice("K1", child("K1"));
    // These are static because onRemoval is a plain function pointer, which only a lambda without
    // captures converts to.
    static tarnStrRef other;
    static std::vector<int> indexSeenInCallback;
    other = b;
    indexSeenInCallback.clear();
    onRemoval = [](tarnStrRef device) {
        indexSeenInCallback.push_back(tarnWpDeviceIndex(device));
        // Without this condition B1's own callback would mark B1 again.
        if (device != other) tarnWpMarkForRemoval(other);
    };
    tarnWpMarkForRemoval(a);
    EXPECT_EQ(removals(), (std::vector<std::string>{"A1", "B1"}));
    // Both devices still had their index while their callback ran, and the single outer call was
    // enough to remove the two.
    EXPECT_EQ(indexSeenInCallback, (std::vector<int>{0, 1}));
    EXPECT_EQ(tarnWpDeviceIndex(a), -1);
    EXPECT_EQ(tarnWpDeviceIndex(b), -1);
    EXPECT_EQ(tarnWpDeviceIndex(keep), 2);
}

TEST_F(TarnWhitePages, ReRegistrationBeforeTheSweepKeepsTheDevice) {
    tarnStrRef a = addDevice("A1", child("A1"));
    onRemoval = [](tarnStrRef device) {
        // Registering again inside the callback withdraws the mark, so the device keeps index 0
        // although its removal was already reported.
        EXPECT_EQ(tarnWpRegister(device, -1, -1, 0, TARN_INVALID_REF, -1), 0);
    };
    tarnWpMarkForRemoval(a);
    EXPECT_EQ(removals(), std::vector<std::string>{"A1"});
    EXPECT_EQ(tarnWpDeviceIndex(a), 0);
    tarnWpFields f;
    ASSERT_EQ(tarnWpGet(a, &f), 0);
    EXPECT_FALSE(f.markedForRemoval);
}

TEST_F(TarnWhitePages, ResolvesSerialsFirstThenTheLatestLogicalName) {
    tarnStrRef first = addDevice("S1", child("S1"), "knob");
    tarnStrRef second = addDevice("S2", child("S2"), "knob");
    tarnStrRef impostor = addDevice("S3", child("S3"), "S1");
    addDevice("S4", child("S4"));
    // Two devices share "knob", and the one registered later wins. S3 has the logical name "S1",
    // but a serial match goes first, so "S1" still gives the first device.
    struct Case {
        tarnStrRef name;
        int expected;
    } cases[] = {
        {intern("knob"), second},
        {intern("S1"), first},
        {intern("S3"), impostor},
        {intern("nobody"), -1},
        // S4 has no logical name; that does not make "" its name.
        {TARN_REF_EMPTY, -1},
        {TARN_INVALID_REF, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(tarnWpResolve(c.name), c.expected) << textOf(c.name);
}

TEST_F(TarnWhitePages, A257thDeviceIsRefusedAndTheOthersStayIntact) {
    std::vector<tarnStrRef> serials;
    for (int i = 0; i < TARN_MAX_DEVICES; i++) {
        std::string s = "DEV" + std::to_string(i);
        serials.push_back(intern(s));
        ASSERT_EQ(tarnWpRegister(serials.back(), -1, -1, 0, child(s), -1), 3) << s;
    }
    // Emptying the log here makes the count below cover the refused registration alone.
    LogCapture::clear();
    tarnStrRef extra = intern("DEV256");
    EXPECT_EQ(tarnWpRegister(extra, -1, -1, 0, child("DEV256"), -1), TARN_EXHAUSTED);
    EXPECT_EQ(LogCapture::count("ASSERT FAILED:tarnhash:"), 1);
    EXPECT_EQ(tarnWpDeviceIndex(extra), -1);
    for (int i = 0; i < TARN_MAX_DEVICES; i++) {
        ASSERT_EQ(tarnWpDeviceIndex(serials[i]), i);
        ASSERT_EQ(tarnWpResolve(serials[i]), serials[i]);
        ASSERT_EQ(ctx->devices[i].serial, serials[i]);
    }
    // A null output array asks for the count only.
    EXPECT_EQ(tarnWpListByHub(hub, nullptr), TARN_MAX_DEVICES);

    // Freeing one entry is enough for the refused serial to register, and it gets the freed index
    // 100.
    tarnWpMarkForRemoval(serials[100]);
    EXPECT_EQ(tarnWpRegister(extra, -1, -1, 0, child("DEV256"), -1), 3);
    EXPECT_EQ(tarnWpDeviceIndex(extra), 100);
}

TEST_F(TarnWhitePages, ListsTheDevicesOfOneHub) {
    tarnUrlRef otherPort = tarntest::hubUrl("127.0.0.1", 4445);
    addDevice("HUB1", hub);
    addDevice("KNOB1", child("KNOB1"));
    addDevice("HUB2", otherPort);
    addDevice("SCREEN2", tarntest::childUrl(otherPort, "SCREEN2"));
    tarnStrRef usb = intern("USB1");
    tarnWpRegister(usb, -1, -1, 0, tarntest::usbUrl(usb), -1);

    // The same hub reached another way (http, with credentials) is still the same hub.
    tarnUrlRecord sameHub;
    // The altered copy keeps host and port, so the listing has to compare those and not the URL
    // references.
    tarnUrlGet(hub, &sameHub);
    sameHub.protocol = TARN_URL_PROTO_HTTP;
    sameHub.user = intern("admin");
    tarnUrlRef viaHttp = tarnUrlIntern(&sameHub, 0);

    // The call takes no buffer size, so the array must have room for TARN_WP_LIST_MAX entries.
    tarnStrRef out[TARN_WP_LIST_MAX];
    ASSERT_EQ(tarnWpListByHub(viaHttp, out), 2);
    EXPECT_EQ(textOf(out[0]), "HUB1");
    EXPECT_EQ(textOf(out[1]), "KNOB1");
    ASSERT_EQ(tarnWpListByHub(otherPort, out), 2);
    EXPECT_EQ(textOf(out[1]), "SCREEN2");
    EXPECT_EQ(tarnWpListByHub(tarntest::hubUrl("127.0.0.2", 4444), out), 0);
}

TEST_F(TarnWhitePages, DevicePathLeadsFromTheRootDevice) {
    addDevice("HUB1", hub);
    addDevice("KNOB1", child("KNOB1"));
    tarnStrRef usb = intern("USB1");
    tarnWpRegister(usb, -1, -1, 0, tarntest::usbUrl(usb), -1);
    addDevice("LOST1", tarntest::childUrl(tarntest::hubUrl("127.0.0.9", 4444), "LOST1"));

    // needed counts the terminator: "/" takes 2 bytes, and "/bySerial/KNOB1/" has 16 characters
    // and takes 17.
    struct Case {
        const char *serial;
        int result;
        const char *root;
        const char *path;
        int needed;
    } cases[] = {
        {"HUB1", 0, "HUB1", "/", 2}, {"KNOB1", 0, "HUB1", "/bySerial/KNOB1/", 17},
        {"USB1", 0, "USB1", "/", 2}, {"LOST1", -1, "", "", 0}, // its hub's own device is not known
        {"NOBODY", -1, "", "", 0},
    };
    for (const Case &c : cases) {
        char root[TARN_SERIAL_SIZE] = "";
        char path[64] = "";
        int needed = 0;
        EXPECT_EQ(tarnWpDevicePath(intern(c.serial), root, path, sizeof path, &needed), c.result)
            << c.serial;
        EXPECT_STREQ(root, c.root);
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(needed, c.needed);
    }

    // A path buffer that is too small gets what fits, terminated; needed tells the rest.
    char small[8];
    // The fill shows how far the call writes. With a size of 5 it stores four characters and the
    // terminator in small[4], so small[5] must still be '#'. The result is 0 even when the path is
    // cut, so a caller has to compare needed with its buffer size.
    memset(small, '#', sizeof small);
    int needed = 0;
    EXPECT_EQ(tarnWpDevicePath(intern("KNOB1"), nullptr, small, 5, &needed), 0);
    EXPECT_STREQ(small, "/byS");
    EXPECT_EQ(small[5], '#');
    EXPECT_EQ(needed, 17);
}
