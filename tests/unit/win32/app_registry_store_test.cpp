/*
 * Runs RegistrySettingsStore against the real registry and checks both what it writes and what it
 * accepts back. The raw helpers go straight to the "address" value under HKEY_LOCAL_MACHINE, in
 * the 64-bit view, so a test can see the stored type and bytes or plant a value the store would
 * not write itself. Each test first creates a RestoreValue, which saves the product's value and
 * puts it back when the scope ends, also after a failed assertion. Creating and deleting keys
 * there needs the rights to write to the machine hive.
 */
#include "app/win32/settings_store_registry.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using sonvane::RegistrySettingsStore;

namespace {

const wchar_t kVendorPath[] = L"Software\\Tarnwick";

struct RawValue {
    bool present = false;
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

// Asks twice: the first query gives type and size, the second fills a buffer of that size. A
// missing key or value comes back with present false, which RestoreValue takes as "remove the key
// afterwards".
RawValue readRaw(const std::wstring &product) {
    RawValue value;
    HKEY key;
    std::wstring path = std::wstring(kVendorPath) + L"\\" + product;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    if (RegQueryValueExW(key, L"address", nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.bytes.resize(size);
        value.present = RegQueryValueExW(key, L"address", nullptr, &value.type, value.bytes.data(),
                                         &size) == ERROR_SUCCESS;
        // The second query stores the number of bytes it really copied in size, so the vector ends
        // up with that length.
        value.bytes.resize(size);
    }
    RegCloseKey(key);
    return value;
}

// Stores the bytes exactly as given, so a caller can leave out the terminator or use another type.
// ASSERT_EQ needs a void function, and on failure it leaves only this helper, not the calling
// test.
void writeRaw(const std::wstring &product, DWORD type, const void *data, DWORD size) {
    HKEY key;
    std::wstring path = std::wstring(kVendorPath) + L"\\" + product;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"address", 0, type, static_cast<const BYTE *>(data), size);
    RegCloseKey(key);
}

void removeKey(const std::wstring &product) {
    std::wstring path = std::wstring(kVendorPath) + L"\\" + product;
    // The product's key goes first because RegDeleteKeyExW refuses a key that still has subkeys.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
    // Fails while other products keep keys there, which is as it should be.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kVendorPath, KEY_WOW64_64KEY, 0);
}

// Puts the product's value back as it was before the test.
class RestoreValue {
  public:
    explicit RestoreValue(std::wstring product)
        : product_(std::move(product)), saved_(readRaw(product_)) {}
    ~RestoreValue() {
        if (saved_.present)
            writeRaw(product_, saved_.type, saved_.bytes.data(),
                     static_cast<DWORD>(saved_.bytes.size()));
        else
            removeKey(product_);
    }

  private:
    // Must stay declared before saved_: members are initialized in declaration order, and saved_
    // is read with the name already moved into product_.
    std::wstring product_;
    RawValue saved_;
};

} // namespace

TEST(AppRegistryStore, StoresTwoBytesPerCharacterWithoutTerminator) {
    RestoreValue restore(L"Tarn-Sonvane");
    RegistrySettingsStore store;
    sonvane::SettingsStore::Failure failure;
    ASSERT_TRUE(store.writeAddress("127.0.0.5", failure)) << failure.code;
    RawValue raw = readRaw(L"Tarn-Sonvane");
    ASSERT_TRUE(raw.present);
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
    // Nine characters of two bytes each make 18; a stored terminator would make it 20.
    ASSERT_EQ(raw.bytes.size(), 18u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(raw.bytes[2 * i], static_cast<BYTE>("127.0.0.5"[i]));
        EXPECT_EQ(raw.bytes[2 * i + 1], 0);
    }
    std::string back;
    EXPECT_TRUE(store.readAddress(back));
    EXPECT_EQ(back, "127.0.0.5");
}

TEST(AppRegistryStore, WhatIsNoStoredTextReadsAsNoAddress) {
    // The process id keeps the key apart from the installed product's and from a parallel run's.
    const std::wstring product = L"Tarn-Sonvane-Test-" + std::to_wstring(GetCurrentProcessId());
    RestoreValue restore(product);
    RegistrySettingsStore store(product);
    std::string address;
    EXPECT_FALSE(store.readAddress(address)); // no key yet

    struct Case {
        const char *name;
        DWORD type;
        std::wstring units;
        bool readable;
        std::string address;
    };
    // The limits meet at 512 characters: 512 * 2 = 1024 bytes still fit the query, but the text
    // then needs 513 bytes with its terminator. 511 characters are the longest readable address,
    // and 600 take 1200 bytes.
    const Case cases[] = {
        {"terminated", REG_SZ, std::wstring(L"127.0.0.5") + L'\0', true, "127.0.0.5"},
        {"empty", REG_SZ, L"", true, ""},
        {"not text", REG_DWORD, L"\x0005\x0000", false, ""},
        {"511 characters", REG_SZ, std::wstring(511, L'1'), true, std::string(511, '1')},
        // Fills the query buffer but not the 8-bit text with its terminator.
        {"512 characters", REG_SZ, std::wstring(512, L'1'), false, ""},
        {"over 1024 bytes", REG_SZ, std::wstring(600, L'1'), false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(product, c.type, c.units.data(), static_cast<DWORD>(c.units.size() * 2));
        // A leftover text shows that a failed read also empties the address instead of leaving it
        // untouched.
        address = "left over";
        EXPECT_EQ(store.readAddress(address), c.readable);
        EXPECT_EQ(address, c.address);
    }
}
