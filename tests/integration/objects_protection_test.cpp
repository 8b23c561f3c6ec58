// A hub with an admin password takes writes only from a client that holds the admin
// credentials; isWriteProtected tells beforehand whether a write would be turned down.
#include "tests/integration/objects_hub_test.h"

#include "core/tarnerror.h"
#include "objects/tarnapi_exception.h"

using namespace objectstest;
using testsupport::TempDir;
using testsupport::VirtualHub;

namespace {

// "http://" or "ws://", then the credentials, then the hub's address.
std::string withCredentials(const std::string &url, const std::string &credentials) {
    size_t host = url.find("://") + 3;
    return url.substr(0, host) + credentials + url.substr(host);
}

// Each case needs a hub started with its own options, so the shared fixture is not used and every
// round starts and releases everything itself.
TEST(ObjectsProtection, WritesNeedTheAdminCredentialsOfAProtectedHub) {
    struct Case {
        bool adminPassword;
        bool websocket;
        std::string credentials;
        bool protectedHub;
    } cases[] = {
        {false, false, "", false},
        {true, false, "", true},
        {true, false, "admin:s3cret@", false},
        {true, true, "", true},
        {true, true, "admin:s3cret@", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.websocket ? "ws " : "http ") +
                     (c.adminPassword ? "protected " : "open ") + c.credentials);
        // Declared before the hub and therefore destroyed after it, so the directory with the
        // password file outlives the hub that was given its path.
        TempDir dir;
        std::vector<std::string> options;
        if (c.adminPassword) {
            testsupport::writeFile(dir.path() + "/admin", "s3cret");
            options = {"--admin-password-file", dir.path() + "/admin"};
        }
        VirtualHub hub;
        ASSERT_TRUE(hub.start(options)) << hub.output();
        const std::string url =
            withCredentials(c.websocket ? hub.wsUrl() : hub.url(), c.credentials);
        // Registering must succeed without credentials too, since only writes are refused.
        ASSERT_TRUE(registerAndList(url)) << hub.output();

        TarnModule *knob = TarnModule::find(kKnobSerial);
        RawFunction *button = RawFunction::find(kKnobSerial + ".anButton2");
        // Reading is never protected; it also tells the library about the hub.
        EXPECT_EQ(knob->productName(), "Tarn-KnobDeck");
        EXPECT_EQ(knob->isWriteProtected(), c.protectedHub);
        // The module and one of its functions must give the same answer, as the password belongs
        // to the hub and not to a single function.
        EXPECT_EQ(button->isWriteProtected(), c.protectedHub);
        if (c.protectedHub) {
            try {
                button->write("logicalName", "refused");
                ADD_FAILURE() << "the write was not refused";
            } catch (const TarnAPI_Exception &e) {
                EXPECT_EQ(e.errorCode, TARN_UNAUTHORIZED);
                EXPECT_NE(std::string(e.what()).find("Access denied: admin credentials required"),
                          std::string::npos)
                    << e.what();
            }
            // Asking the hub shows that the refused value was not stored, beyond the error being
            // reported.
            EXPECT_EQ(hub.attribute("knob.anButton2.logicalName"), "");
        } else {
            ASSERT_EQ(button->write("logicalName", "taken"), 0);
            // The write returns before the hub has necessarily applied it, so the value is waited
            // for.
            EXPECT_TRUE(pumpUntil([&] {
                return hub.attribute("knob.anButton2.logicalName") == "taken";
            })) << hub.output();
        }
        // The next case starts another hub, so the library must forget this one first.
        releaseLibrary();
    }
}

TEST(ObjectsProtection, AFunctionOfNoKnownDeviceCountsAsProtected) {
    VirtualHub hub;
    ASSERT_TRUE(hub.start()) << hub.output();
    ASSERT_TRUE(registerAndList(hub.url())) << hub.output();
    // An unknown serial counts as protected, while the same kind of function on the open hub's
    // knob does not.
    EXPECT_TRUE(TarnFunction::find("TKNDCK01-99999.anButton1")->isWriteProtected());
    EXPECT_FALSE(TarnFunction::find(kKnobSerial + ".anButton1")->isWriteProtected());
    releaseLibrary();
    // Without a library there is nobody to grant writes.
    EXPECT_TRUE(TarnFunction::find(kKnobSerial + ".anButton1")->isWriteProtected());
    // The lookup above came after the first release, so the library is released again to leave
    // nothing of it to later tests.
    releaseLibrary();
}

} // namespace
