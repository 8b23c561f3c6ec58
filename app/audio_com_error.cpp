#include "app/audio_com_error.h"

#include "app/audio_text.h"

#include <cstdio>

namespace sonvane {

std::string comErrorText(AudioResult code, const std::optional<std::u16string> &systemText) {
    if (systemText && !systemText->empty()) {
        std::u16string text = *systemText;
        if (!text.empty() && text.back() == u'\n') text.pop_back();
        if (!text.empty() && text.back() == u'\r') text.pop_back();
        return audioTextToUtf8(text);
    }
    // Codes of the interface range without a text of their own are numbered the way the
    // dispatch interfaces number their exception codes.
    auto bits = static_cast<std::uint32_t>(code);
    char buffer[33];
    if (bits >= 0x80040200u && bits <= 0x8004FFFFu && (bits & 0xFFFFu) != 0x0200u)
        std::snprintf(buffer, sizeof buffer, "IDispatch error #%d",
                      static_cast<int>(bits & 0xFFFFu) - 0x200);
    else
        std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX",
                      static_cast<unsigned long>(bits));
    return buffer;
}

} // namespace sonvane
