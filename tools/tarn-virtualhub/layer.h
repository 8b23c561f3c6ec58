// One drawing layer of the Tarn-TinyScreen: a 96 x 16 frame buffer in which every pixel is
// transparent or a grey level, with the pen, console and position state the layer commands
// act on.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vhub {

class Layer {
  public:
    static constexpr int kWidth = 96;
    static constexpr int kHeight = 16;
    static constexpr int kTransparent = -1;

    Layer() { reset(); }

    int pixel(int x, int y) const;
    bool visible = true;

    // Everything back to its start: transparent, white pen, console over the whole layer.
    void reset();
    void clear();

    void setPen(int grey) { pen_ = grey; }
    void setEraser() { pen_ = kTransparent; }
    void setAntialiasing(bool on) { antialiasing_ = on; }

    void drawPixel(int x, int y) { plot(x, y, pen_); }
    void drawRect(int x1, int y1, int x2, int y2);
    void fillRect(int x1, int y1, int x2, int y2);
    void drawCircle(int cx, int cy, int r);
    void fillCircle(int cx, int cy, int r);
    void moveTo(int x, int y) {
        penX_ = x;
        penY_ = y;
    }
    // A line from the pen position, both ends included; the pen then stands at (x, y).
    void lineTo(int x, int y);
    // Alignment code: vertical = code % 4 (top, center, baseline, bottom), horizontal =
    // code / 4 (left, center, decimal point, right).
    void drawText(int x, int y, int alignment, const std::string &text);
    // Bitmap rows of (width + 7) / 8 bytes, most significant bit leftmost; set bits in the
    // pen colour, clear bits in the background (negative: left transparent).
    void drawBitmap(int x, int y, int width, const std::string &bits, int background);

    void setConsoleMargins(int x1, int y1, int x2, int y2);
    void setConsoleBackground(int background) { consoleBackground_ = background; }
    void setConsoleWordWrap(bool on) { wordWrap_ = on; }
    void consoleWrite(const std::string &text);
    void clearConsole();

    // The layer's position on the screen, reached over durationMs from where it stands.
    void moveLayer(int x, int y, int durationMs, int64_t now);
    void offset(int64_t now, int &x, int &y) const;

    void copyFrom(const Layer &other);
    // Content and state, not visibility (visibility belongs to the layer number).
    void swapContent(Layer &other);

  private:
    void plot(int x, int y, int value);
    void hline(int x1, int x2, int y, int value);
    void drawGlyph(int x, int y, unsigned char ch);
    void consoleNewLine();

    std::array<int16_t, kWidth * kHeight> pixels_;
    int pen_ = 255;
    bool antialiasing_ = true;
    int penX_ = 0, penY_ = 0;
    int consoleX1_ = 0, consoleY1_ = 0, consoleX2_ = kWidth - 1, consoleY2_ = kHeight - 1;
    int consoleBackground_ = kTransparent;
    bool wordWrap_ = false;
    int cursorX_ = 0, cursorY_ = 0;
    int fromX_ = 0, fromY_ = 0, toX_ = 0, toY_ = 0;
    int64_t moveStart_ = 0;
    int moveDuration_ = 0;
};

} // namespace vhub
