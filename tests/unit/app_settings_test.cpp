#include "app/settings.h"

#include "tests/support/memory_settings_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

using sonvane::SettingsStore;
using testsupport::MemorySettingsStore;

namespace {

const char kNoAddressLines[] = "** ERROR ** No IP address set for the hub yet.\n"
                               "            start the executable with  -hub  ipaddress command\n"
                               "            start the executable with  -help  command for more "
                               "info\n";

} // namespace

TEST(AppSettings, ReadLogsTheAddressOrHowToSetOne) {
    struct Case {
        const char *name;
        std::optional<std::string> stored;
        bool readFails;
        std::string address;
        std::string logged;
    };
    const Case cases[] = {
        {"stored", std::string("127.0.0.5"), false, "127.0.0.5",
         "Hub ip address is set to 127.0.0.5\n"},
        // The address is handed on whole; only the log hides the password.
        {"with a password", std::string("http://admin:s3cret@127.0.0.5:4444"), false,
         "http://admin:s3cret@127.0.0.5:4444",
         "Hub ip address is set to http://admin:***@127.0.0.5:4444\n"},
        {"missing", std::nullopt, false, "", kNoAddressLines},
        {"empty", std::string(""), false, "", kNoAddressLines},
        {"unreadable", std::string("127.0.0.5"), true, "", kNoAddressLines},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        store.value = c.stored;
        store.readFails = c.readFails;
        std::string console;
        sonvane::Console out(&console);
        sonvane::Log log({}, out);
        EXPECT_EQ(sonvane::readHubAddress(store, log), c.address);
        EXPECT_EQ(console, c.logged);
    }
}

TEST(AppSettings, StoreFailuresPrintTheStepAndCodeAndKeepTheValue) {
    struct Case {
        SettingsStore::Step step;
        int32_t code;
        const char *printed;
    };
    const Case cases[] = {
        {SettingsStore::Step::OpenRoot, 2, "RegOpenKeyEx failed (err=2)\n"},
        {SettingsStore::Step::CreateVendor, 20, "RegCreateKeyEx Tarnwick failed (err=20)\n"},
        {SettingsStore::Step::CreateProduct, -3, "RegCreateKeyEx Tarn-Sonvane failed (err=-3)\n"},
        {SettingsStore::Step::WriteValue, 28, "RegSetValueEx failed \n (err=28)\n"},
    };
    for (const Case &c : cases) {
        MemorySettingsStore store;
        store.value = "127.0.0.5";
        store.writeFailure = SettingsStore::Failure{c.step, c.code, false};
        std::string console;
        sonvane::Console out(&console);
        sonvane::storeHubAddress(store, out, "127.0.0.6");
        EXPECT_EQ(console, c.printed);
        EXPECT_EQ(store.value, "127.0.0.5");
    }
}

TEST(AppSettings, RefusalForLackOfRightsRaisesTheAdministratorMessage) {
    MemorySettingsStore store;
    store.value = "127.0.0.5";
    store.writeFailure = SettingsStore::Failure{SettingsStore::Step::WriteValue, 13, true};
    std::string console;
    sonvane::Console out(&console);
    try {
        sonvane::storeHubAddress(store, out, "127.0.0.6");
        ADD_FAILURE() << "no failure raised";
    } catch (const std::invalid_argument &refused) {
        EXPECT_STREQ(refused.what(),
                     "Cannot store Hub address in registry, retry with Administrator rights.");
    }
    EXPECT_EQ(console, "");
    EXPECT_EQ(store.value, "127.0.0.5");
}
