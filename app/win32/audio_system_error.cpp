/*
 * Looks up the system's message for an error code in the default language and returns nullopt when
 * there is none.
 */
#include "app/audio_com_error.h"

#include <windows.h>

namespace sonvane {

std::optional<std::u16string> audioSystemErrorText(AudioResult code) {
    wchar_t *buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        if (buffer != nullptr) LocalFree(buffer);
        return std::nullopt;
    }
    std::u16string text(reinterpret_cast<const char16_t *>(buffer), length);
    // FormatMessageW allocated the buffer, so it must be released with LocalFree, after the copy.
    LocalFree(buffer);
    return text;
}

} // namespace sonvane
