// The display's built-in font: 5 x 7 pixel glyphs in cells of 6 x 8 for the printable ASCII
// characters; other bytes show as a question mark.
#pragma once

#include <cstdint>

namespace vhub {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 8;

// Column c (0-4) of the glyph for byte ch; bit r set means row r (0 = top) is lit.
uint8_t glyphColumn(unsigned char ch, int c);

} // namespace vhub
