/*
 * Draws shapes, text, bitmaps and a scrolling console into one display layer held as a grid of
 * pixel values. Drawing ends in plot(), which drops points outside the grid, so callers may pass
 * coordinates that are partly off the layer. The pen value, pen position and console cursor
 * persist between calls, so the order of calls matters. Moving a layer leaves its pixels alone:
 * offset() computes where it stands at a given time.
 */
#include "layer.h"

#include "font.h"

#include <algorithm>
#include <cstdlib>

namespace vhub {

// Restores the drawing state as well as the pixels, whereas clear() only empties the pixels. The
// visible flag is not touched.
void Layer::reset() {
    pixels_.fill(kTransparent);
    pen_ = 255;
    antialiasing_ = true;
    penX_ = penY_ = 0;
    consoleX1_ = consoleY1_ = 0;
    consoleX2_ = kWidth - 1;
    consoleY2_ = kHeight - 1;
    consoleBackground_ = kTransparent;
    wordWrap_ = false;
    cursorX_ = cursorY_ = 0;
    fromX_ = fromY_ = toX_ = toY_ = 0;
    moveDuration_ = 0;
}

void Layer::clear() {
    pixels_.fill(kTransparent);
}

// Outside the grid reads as transparent, so callers need no bounds check of their own.
int Layer::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return kTransparent;
    return pixels_[y * kWidth + x];
}

void Layer::plot(int x, int y, int value) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    pixels_[y * kWidth + x] = (int16_t)value;
}

void Layer::hline(int x1, int x2, int y, int value) {
    if (x1 > x2) std::swap(x1, x2);
    if (y < 0 || y >= kHeight) return;
    // The ends are clamped before the loop, so a very long line costs at most kWidth steps.
    for (int x = std::max(x1, 0); x <= std::min(x2, kWidth - 1); ++x) plot(x, y, value);
}

void Layer::drawRect(int x1, int y1, int x2, int y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    hline(x1, x2, y1, pen_);
    hline(x1, x2, y2, pen_);
    for (int y = y1; y <= y2 && y < kHeight; ++y) {
        plot(x1, y, pen_);
        plot(x2, y, pen_);
    }
}

void Layer::fillRect(int x1, int y1, int x2, int y2) {
    // Only y is ordered here; hline orders the x pair itself.
    if (y1 > y2) std::swap(y1, y2);
    for (int y = std::max(y1, 0); y <= std::min(y2, kHeight - 1); ++y) hline(x1, x2, y, pen_);
}

// Midpoint circles; the filled form spans between the outline's points, so that it covers
// the outline exactly.
void Layer::drawCircle(int cx, int cy, int r) {
    if (r < 0) return;
    // Walks one eighth of the circle and mirrors it. A negative err means that the midpoint lies
    // inside, so x stays; otherwise x steps inward. For r = 2 the points are (2,0) and (2,1), then
    // y passes x and the loop ends. For r = 0 the centre alone is drawn.
    int x = r, y = 0, err = 1 - r;
    while (x >= y) {
        const int pts[8][2] = {{x, y},   {y, x},   {-y, x}, {-x, y},
                               {-x, -y}, {-y, -x}, {y, -x}, {x, -y}};
        for (const auto &p : pts) plot(cx + p[0], cy + p[1], pen_);
        ++y;
        if (err < 0) {
            err += 2 * y + 1;
        } else {
            --x;
            err += 2 * (y - x) + 1;
        }
    }
}

void Layer::fillCircle(int cx, int cy, int r) {
    if (r < 0) return;
    int x = r, y = 0, err = 1 - r;
    while (x >= y) {
        // The first pair of spans covers the rows near the centre, the second pair those near the
        // top and bottom. Rows may be filled twice, which changes nothing because the pen value
        // simply overwrites.
        hline(cx - x, cx + x, cy + y, pen_);
        hline(cx - x, cx + x, cy - y, pen_);
        hline(cx - y, cx + y, cy + x, pen_);
        hline(cx - y, cx + y, cy - x, pen_);
        ++y;
        if (err < 0) {
            err += 2 * y + 1;
        } else {
            --x;
            err += 2 * (y - x) + 1;
        }
    }
}

void Layer::lineTo(int x, int y) {
    int x0 = penX_, y0 = penY_;
    int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
    // dy is kept negative so that err can hold the balance of both axes. From (0,0) to (3,1), dx
    // is 3, dy is -1 and err starts at 2; the points are (0,0), (1,0), (2,1), (3,1).
    int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    // Bounded by the line's length: coordinates come from clients.
    for (long steps = 0; steps <= (long)dx - dy + 1; ++steps) {
        plot(x0, y0, pen_);
        if (x0 == x && y0 == y) break;
        // Taken once, before either axis moves: both tests must use the same error, or diagonal
        // steps would go wrong.
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    // The pen ends at the requested point even if that lies off the layer, so the next lineTo
    // continues from there.
    penX_ = x;
    penY_ = y;
}

void Layer::drawGlyph(int x, int y, unsigned char ch) {
    for (int c = 0; c < kGlyphWidth; ++c) {
        // Each byte is one column with bit 0 at the top. Clear bits draw nothing, so the
        // background shows through.
        uint8_t bits = glyphColumn(ch, c);
        for (int r = 0; r < kGlyphHeight; ++r)
            if (bits & (1 << r)) plot(x + c, y + r, pen_);
    }
}

void Layer::drawText(int x, int y, int alignment, const std::string &text) {
    // The last character's gap column is not counted, so that centred and right-aligned text lines
    // up with its visible edge.
    int width = text.empty() ? 0 : (int)text.size() * kCellWidth - 1;
    int left = x;
    // Bits 2 and 3 of alignment choose the horizontal anchor, the low two bits the vertical one; 0
    // means left and top. An alignment of 6, for example, puts the decimal point at x and the
    // bottom of the glyphs just above y.
    switch ((alignment / 4) & 3) {
    case 1:
        left = x - width / 2;
        break;
    case 2: {
        // The cell of the first dot starts at x: "12.5" begins two cells to its left. Without a
        // dot the whole text ends before x, as an integer would.
        size_t dot = text.find('.');
        int before = (int)(dot == std::string::npos ? text.size() : dot);
        left = x - before * kCellWidth;
        break;
    }
    case 3:
        left = x - width;
        break;
    }
    int top = y;
    switch (alignment & 3) {
    case 1:
        top = y - kCellHeight / 2;
        break;
    case 2:
        top = y - kGlyphHeight;
        break;
    case 3:
        top = y - kCellHeight;
        break;
    }
    if (text.size() > 64) return;
    for (size_t i = 0; i < text.size(); ++i)
        drawGlyph(left + (int)i * kCellWidth, top, (unsigned char)text[i]);
}

void Layer::drawBitmap(int x, int y, int width, const std::string &bits, int background) {
    if (width <= 0 || width > 4096) return;
    // Rows are padded to whole bytes, highest bit leftmost. A width of 10 takes 2 bytes per row,
    // and column 9 is bit 6 of the second. Bytes left over after the last full row are ignored.
    int rowBytes = (width + 7) / 8;
    int rows = (int)bits.size() / rowBytes;
    for (int r = 0; r < rows && r < 4096; ++r)
        for (int c = 0; c < width; ++c) {
            bool set = ((unsigned char)bits[r * rowBytes + c / 8] >> (7 - c % 8)) & 1;
            if (set)
                plot(x + c, y + r, pen_);
            else if (background >= 0)
                plot(x + c, y + r, std::min(background, 255));
        }
}

void Layer::setConsoleMargins(int x1, int y1, int x2, int y2) {
    // Corners may come in any order and are clamped to the layer, so the console loops can rely on
    // ordered margins. The cursor returns to the top left, but existing pixels stay.
    consoleX1_ = std::clamp(std::min(x1, x2), 0, kWidth - 1);
    consoleX2_ = std::clamp(std::max(x1, x2), 0, kWidth - 1);
    consoleY1_ = std::clamp(std::min(y1, y2), 0, kHeight - 1);
    consoleY2_ = std::clamp(std::max(y1, y2), 0, kHeight - 1);
    cursorX_ = consoleX1_;
    cursorY_ = consoleY1_;
}

void Layer::clearConsole() {
    for (int y = consoleY1_; y <= consoleY2_; ++y)
        hline(consoleX1_, consoleX2_, y, consoleBackground_);
    cursorX_ = consoleX1_;
    cursorY_ = consoleY1_;
}

void Layer::consoleNewLine() {
    cursorX_ = consoleX1_;
    cursorY_ += kCellHeight;
    if (cursorY_ + kGlyphHeight - 1 <= consoleY2_) return;
    // Scroll the console area up by one text line.
    int shift = cursorY_ + kGlyphHeight - 1 - consoleY2_;
    // Rows are copied from top to bottom, so each source row, which lies below its target, is read
    // before it is overwritten.
    for (int y = consoleY1_; y <= consoleY2_; ++y)
        for (int x = consoleX1_; x <= consoleX2_; ++x) {
            int from = y + shift;
            plot(x, y, from <= consoleY2_ ? pixel(x, from) : consoleBackground_);
        }
    cursorY_ -= shift;
}

void Layer::consoleWrite(const std::string &text) {
    if (text.size() > 1024) return;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char ch = (unsigned char)text[i];
        if (ch == '\n') {
            consoleNewLine();
            continue;
        }
        // Wrapping is decided once, at the first letter of a word.
        if (wordWrap_ && ch != ' ' && (i == 0 || text[i - 1] == ' ')) {
            size_t end = text.find_first_of(" \n", i);
            int wordWidth = (int)((end == std::string::npos ? text.size() : end) - i) * kCellWidth;
            // wordWidth includes the gap after the last letter, which may fall outside the margin,
            // hence the + 1. A word already at the left margin is not moved, because a new line
            // would give it no more room; the check below then breaks it between letters.
            if (cursorX_ > consoleX1_ && cursorX_ + wordWidth - 1 > consoleX2_ + 1)
                consoleNewLine();
        }
        if (cursorX_ + kGlyphWidth - 1 > consoleX2_) consoleNewLine();
        if (consoleBackground_ >= 0)
            for (int r = 0; r < kCellHeight; ++r)
                hline(cursorX_, cursorX_ + kCellWidth - 1, cursorY_ + r, consoleBackground_);
        drawGlyph(cursorX_, cursorY_, ch);
        cursorX_ += kCellWidth;
    }
}

void Layer::moveLayer(int x, int y, int durationMs, int64_t now) {
    // Must come before the target and start time change: it takes the present position as the new
    // origin, so a move that interrupts another continues without a jump.
    offset(now, fromX_, fromY_);
    toX_ = x;
    toY_ = y;
    moveStart_ = now;
    moveDuration_ = durationMs > 0 ? durationMs : 0;
}

void Layer::offset(int64_t now, int &x, int &y) const {
    // Also keeps a zero duration away from the divisions below; such a move takes effect at once.
    if (moveDuration_ <= 0 || now >= moveStart_ + moveDuration_) {
        x = toX_;
        y = toY_;
        return;
    }
    int64_t done = now - moveStart_;
    // Linear in time: from 0 to 100 over 1000 ms, 250 ms gives 25. done is 64 bits wide, so the
    // product is too. moveLayer passes fromX_ and fromY_ as the outputs, which works because each
    // is read before it is assigned.
    x = fromX_ + (int)((toX_ - fromX_) * done / moveDuration_);
    y = fromY_ + (int)((toY_ - fromY_) * done / moveDuration_);
}

// Copies pen, console and movement along with the pixels; only the visible flag stays with this
// layer.
void Layer::copyFrom(const Layer &other) {
    bool keep = visible;
    *this = other;
    visible = keep;
}

void Layer::swapContent(Layer &other) {
    std::swap(*this, other);
    // The first swap exchanged the visible flags too, so this one puts them back.
    std::swap(visible, other.visible);
}

} // namespace vhub
