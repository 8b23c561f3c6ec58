/*
 * Checks the settings store that keeps one address in a file below a given root folder. Each test
 * works in a temporary root, writes through the store or puts something else in the file's place,
 * and then looks at both the store's answers and the file system. Writing takes any bytes, while
 * reading accepts at most 1024 bytes without a NUL.
 */
#include "app/posix/settings_store_file.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using sonvane::FileSettingsStore;
using sonvane::SettingsStore;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace fs = std::filesystem;

TEST(AppSettingsFile, StoresTheAddressBytesAsTyped) {
    const std::string addresses[] = {
        "127.0.0.5",
        "",
        "127.0.0.5; rm -rf / $(reboot) `id` ../../etc/passwd",
        std::string(1024, 'a'),
        std::string(5000, 'b'), // stored as typed, though too long to be read back
        "h\xC3\xBC\x62\xFF",
    };
    TempDir root;
    FileSettingsStore store(root.path());
    // The same file is written again for each address. The last, short one follows 5000 bytes, so
    // a write that left the old tail in place would be noticed.
    for (const std::string &address : addresses) {
        SettingsStore::Failure failure;
        ASSERT_TRUE(store.writeAddress(address, failure)) << failure.code;
        EXPECT_EQ(readFile(store.filePath()), address);
        std::string back;
        // The limit is inclusive: 1024 bytes are read back, and 5000 are refused with an empty
        // result.
        bool readable = address.size() <= 1024;
        EXPECT_EQ(store.readAddress(back), readable);
        EXPECT_EQ(back, readable ? address : "");
    }
    // Nothing is left beside the value, and users (the service runs as one) can read it.
    auto entries = fs::directory_iterator(fs::path(store.filePath()).parent_path());
    // The one entry is the value file itself, so a temporary file left by a write would make it
    // two.
    EXPECT_EQ(std::distance(fs::begin(entries), fs::end(entries)), 1);
    struct stat st;
    ASSERT_EQ(stat(store.filePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat((root.path() + "/etc/Tarnwick").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The file over the limit has 1025 bytes, one too many. The text with the NUL is built with its
// length of 8, as it would otherwise end after "127.0".
TEST(AppSettingsFile, WhatIsNoStoredTextReadsAsNoAddress) {
    struct Case {
        const char *name;
        void (*make)(const std::string &path);
    };
    const Case cases[] = {
        {"missing", [](const std::string &) {}},
        {"over 1024 bytes", [](const std::string &p) { writeFile(p, std::string(1025, '1')); }},
        {"a NUL byte", [](const std::string &p) { writeFile(p, std::string("127.0\0.5", 8)); }},
        {"a folder", [](const std::string &p) { fs::create_directories(p); }},
        // Must not wait for a writer that never comes.
        {"a FIFO",
         [](const std::string &p) {
             fs::create_directories(fs::path(p).parent_path());
             // Opening a FIFO for reading normally blocks until someone opens it for writing, so a
             // plain open would hang the test here.
             mkfifo(p.c_str(), 0644);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        FileSettingsStore store(root.path());
        c.make(store.filePath());
        // Filled beforehand to show that a failed read empties the result instead of leaving the
        // old text.
        std::string address = "left over";
        EXPECT_FALSE(store.readAddress(address));
        EXPECT_EQ(address, "");
    }
}

// Each case blocks one level of the path, so the steps before it succeed and the reported step
// must be exactly that level. With a file at /etc/Tarnwick, for example, /etc opens but the vendor
// folder can't be made.
TEST(AppSettingsFile, FailedWritesNameTheirStepAndKeepTheValue) {
    struct Case {
        const char *blocker; // a file where a folder must go
        SettingsStore::Step step;
    };
    const Case cases[] = {
        {"/etc", SettingsStore::Step::OpenRoot},
        {"/etc/Tarnwick", SettingsStore::Step::CreateVendor},
        {"/etc/Tarnwick/Tarn-Sonvane", SettingsStore::Step::CreateProduct},
        {"/etc/Tarnwick/Tarn-Sonvane/address", SettingsStore::Step::WriteValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocker);
        TempDir root;
        FileSettingsStore store(root.path());
        // The last level needs the opposite blocker, since a file there would simply be replaced.
        // The folder is not empty, so it can't be swapped for a file either.
        if (c.step == SettingsStore::Step::WriteValue) {
            // A folder in the value's place cannot be replaced by a file.
            fs::create_directories(root.path() + c.blocker + "/keep");
        } else {
            writeFile(root.path() + c.blocker, "x");
        }
        SettingsStore::Failure failure;
        EXPECT_FALSE(store.writeAddress("127.0.0.5", failure));
        EXPECT_EQ(failure.step, c.step);
        EXPECT_NE(failure.code, 0);
        // The writes fail because of the wrong kind of entry, not for lack of rights, and the two
        // must stay distinguishable.
        EXPECT_FALSE(failure.accessDenied);
        if (c.step == SettingsStore::Step::WriteValue) {
            auto entries = fs::directory_iterator(fs::path(store.filePath()).parent_path());
            // Only the blocking folder may remain, which shows that the failed write took its
            // temporary file away.
            EXPECT_EQ(std::distance(fs::begin(entries), fs::end(entries)), 1);
        } else {
            // The blocking file must keep its content, as the store may not delete or overwrite
            // what stands in its way.
            EXPECT_EQ(readFile(root.path() + c.blocker), "x");
        }
    }
}
