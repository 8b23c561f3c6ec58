#include "app/text_units.h"

#include <type_traits>

namespace sonvane {

namespace {

template <typename Char> std::u16string unitsOf(const std::basic_string<Char> &text) {
    std::u16string units;
    units.reserve(text.size());
    for (Char c : text)
        units.push_back(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(c)));
    return units;
}

} // namespace

std::u16string widenBytes(const std::string &bytes) {
    return unitsOf(bytes);
}

std::string narrowUnits(const std::u16string &units) {
    std::string bytes;
    bytes.reserve(units.size());
    for (char16_t u : units) bytes.push_back(static_cast<char>(u & 0xFF));
    return bytes;
}

std::u16string pathUnits(const std::filesystem::path &path) {
    return unitsOf(path.native());
}

} // namespace sonvane
