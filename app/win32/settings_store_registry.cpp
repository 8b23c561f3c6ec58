/*
 * Keeps one address string in the machine-wide registry, under a vendor key and a product key.
 * Reading opens the product key directly and converts the text to the ANSI code page. Writing
 * opens or creates the keys level by level and records the step that failed. Both use the 64-bit
 * view, so 32-bit and 64-bit processes meet at the same value.
 */
#include "app/win32/settings_store_registry.h"

#include <windows.h>

#include <vector>

namespace sonvane {

namespace {

// In bytes, as the registry counts: room for 512 wide units.
constexpr DWORD kQueryBufferBytes = 1024;
// The address as 8-bit text, with its terminator.
constexpr int kAddressBytes = 512;

class RegistryKey {
  public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (key_) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;
    // Call it only on an empty object; a handle already held would be overwritten and never
    // closed.
    HKEY *out() { return &key_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

} // namespace

// True with an empty address means the value exists but is empty. A missing key, another type or a
// value too large for the buffer gives false.
bool RegistrySettingsStore::readAddress(std::string &address) {
    address.clear();
    RegistryKey key;
    std::wstring path = L"Software\\Tarnwick\\" + productKey_;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.out()) !=
        ERROR_SUCCESS)
        return false;
    wchar_t units[kQueryBufferBytes / sizeof(wchar_t)];
    DWORD type = 0, size = kQueryBufferBytes;
    if (RegQueryValueExW(key.get(), L"address", nullptr, &type, reinterpret_cast<BYTE *>(units),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    // Registry strings need not be terminated, so the scan stops at the stored size as well as at
    // a NUL.
    int count = 0;
    while (count < static_cast<int>(size / sizeof(wchar_t)) && units[count] != L'\0') ++count;
    if (count == 0) return true;
    char text[kAddressBytes];
    // The explicit count means no terminator is written. Text needing more than 511 bytes fails
    // instead of being cut.
    int converted =
        WideCharToMultiByte(CP_ACP, 0, units, count, text, kAddressBytes - 1, " ", nullptr);
    if (converted <= 0) return false;
    address.assign(text, static_cast<size_t>(converted));
    return true;
}

bool RegistrySettingsStore::writeAddress(const std::string &address, Failure &failure) {
    failure = Failure{};
    RegistryKey software, vendor, product;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0,
                                   KEY_ALL_ACCESS | KEY_WOW64_64KEY, software.out());
    if (status != ERROR_SUCCESS) {
        failure.step = Step::OpenRoot;
        failure.code = static_cast<int32_t>(status);
        failure.accessDenied = status == ERROR_ACCESS_DENIED;
        return false;
    }
    status = RegCreateKeyExW(software.get(), L"Tarnwick", 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, vendor.out(), nullptr);
    if (status != ERROR_SUCCESS) {
        failure.step = Step::CreateVendor;
        failure.code = static_cast<int32_t>(status);
        return false;
    }
    status = RegCreateKeyExW(vendor.get(), productKey_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, product.out(), nullptr);
    if (status != ERROR_SUCCESS) {
        failure.step = Step::CreateProduct;
        failure.code = static_cast<int32_t>(status);
        return false;
    }
    // Each 8-bit character widens to the unit of the same value; no terminator is stored.
    // The system counts one it was not given when the unit after the data is NUL, so the
    // buffer ends in an uncounted unit that is not.
    std::vector<wchar_t> units;
    for (unsigned char c : address) units.push_back(static_cast<wchar_t>(c));
    // Taken before the extra unit is added: "ab" stores 4 bytes from a buffer of three units.
    DWORD bytes = static_cast<DWORD>(units.size() * sizeof(wchar_t));
    units.push_back(L'?');
    status = RegSetValueExW(product.get(), L"address", 0, REG_SZ,
                            reinterpret_cast<const BYTE *>(units.data()), bytes);
    if (status != ERROR_SUCCESS) {
        failure.step = Step::WriteValue;
        failure.code = static_cast<int32_t>(status);
        return false;
    }
    return true;
}

std::unique_ptr<SettingsStore> makeSystemSettingsStore() {
    return std::make_unique<RegistrySettingsStore>();
}

} // namespace sonvane
