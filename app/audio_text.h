// UTF-16 units of the audio platform to and from UTF-8. Unpaired surrogates and malformed
// bytes become U+FFFD, so that a damaged name still shows instead of failing a listing.
#pragma once

#include <string>

namespace sonvane {

std::string audioTextToUtf8(const std::u16string &units);
std::u16string audioTextFromUtf8(const std::string &bytes);

} // namespace sonvane
