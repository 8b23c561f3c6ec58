// TarnDisplayLayer: drawing commands, buffered per layer and sent in batches.
#include "functions/tarndisplay.h"

#include <mutex>

namespace {

// Buffered text is sent once it would reach this length.
constexpr size_t kBatchLimit = 100;

constexpr char kEsc = '\x1b';

// ESC ends a text argument on the display, so one inside the text would turn the rest into
// drawing commands; a NUL would cut the whole batch short on its way to the device.
std::string textArgument(const std::string &text) {
    // The closing ESC is added here, so callers append none: "A", ESC, "B" comes out as "AB" plus
    // one ESC, and an empty text as a lone ESC.
    std::string clean;
    clean.reserve(text.size() + 1);
    for (char c : text)
        if (c != kEsc && c != '\0') clean += c;
    clean += kEsc;
    return clean;
}

} // namespace

// The owner is kept as a plain pointer, and its lock guards pending and hidden, so the display has
// to outlive the layer.
TarnDisplayLayer::TarnDisplayLayer(TarnDisplay *owner, int32_t layerIndex)
    : display(owner), index(layerIndex) {}

TarnDisplayLayer::~TarnDisplayLayer() = default;

// Takes no lock itself: appendCommand, sendNow and hide call it with the display's lock held. An
// empty buffer causes no write and returns 0.
int32_t TarnDisplayLayer::flush() {
    if (pending.empty()) return 0;
    // Emptied before the write, so that a failed batch is not sent a second time ahead of
    // later drawing.
    std::string batch;
    batch.swap(pending);
    return display->sendCommand(batch);
}

// Adds one command to the batch, first sending the old batch if the two together would reach the
// limit: 89 + 10 characters stay together, 90 + 10 do not. On layer 2, "g128" then "e" gives
// "2g128e"; the layer number is written only when a batch starts. A command longer than the limit
// is kept whole, never split. The limit also applies while the layer is hidden.
int32_t TarnDisplayLayer::appendCommand(const std::string &command) {
    std::lock_guard<std::recursive_mutex> guard(display->lock);
    int32_t rc = 0;
    if (!pending.empty() && pending.size() + command.size() >= kBatchLimit) rc = flush();
    if (pending.empty()) pending = std::to_string(index);
    pending += command;
    return rc;
}

// Goes through the buffer rather than straight to the display, so pen, font and position changes
// made earlier reach the device ahead of the command that depends on them. The lock is recursive,
// which lets appendCommand take it again.
int32_t TarnDisplayLayer::sendNow(const std::string &command) {
    std::lock_guard<std::recursive_mutex> guard(display->lock);
    int32_t rc = appendCommand(command);
    if (!hidden) rc = flush();
    return rc;
}

int32_t TarnDisplayLayer::reset() {
    std::lock_guard<std::recursive_mutex> guard(display->lock);
    // Cleared first, because sendNow would otherwise leave the reset in the buffer.
    hidden = false;
    return sendNow("X");
}

int32_t TarnDisplayLayer::clear() {
    return sendNow("x");
}

int32_t TarnDisplayLayer::setPenColor(int32_t color) {
    // The mask drops the top byte and the padding keeps six digits: 0x1F gives "c00001f", and -1
    // gives "cffffff".
    return appendCommand(formatString("c%06x", static_cast<unsigned>(color) & 0xFFFFFFu));
}

int32_t TarnDisplayLayer::setPenGray(int32_t grayLevel) {
    return appendCommand(formatString("g%d", grayLevel));
}

int32_t TarnDisplayLayer::setEraser() {
    return appendCommand("e");
}

int32_t TarnDisplayLayer::setAntialiasing(bool mode) {
    return appendCommand(formatString("a%d", mode ? 1 : 0));
}

int32_t TarnDisplayLayer::drawPixel(int32_t x, int32_t y) {
    return sendNow(formatString("P%d,%d", x, y));
}

int32_t TarnDisplayLayer::drawRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return sendNow(formatString("R%d,%d,%d,%d", x1, y1, x2, y2));
}

int32_t TarnDisplayLayer::fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return sendNow(formatString("B%d,%d,%d,%d", x1, y1, x2, y2));
}

int32_t TarnDisplayLayer::drawCircle(int32_t x, int32_t y, int32_t radius) {
    return sendNow(formatString("C%d,%d,%d", x, y, radius));
}

int32_t TarnDisplayLayer::fillCircle(int32_t x, int32_t y, int32_t radius) {
    return sendNow(formatString("D%d,%d,%d", x, y, radius));
}

int32_t TarnDisplayLayer::setFont(const std::string &fontName) {
    return appendCommand("&" + textArgument(fontName));
}

int32_t TarnDisplayLayer::drawText(int32_t x, int32_t y, int32_t anchor, const std::string &text) {
    return sendNow(formatString("T%d,%d,%d,", x, y, anchor) + textArgument(text));
}

int32_t TarnDisplayLayer::drawImage(int32_t x, int32_t y, const std::string &imageName) {
    return sendNow(formatString("*%d,%d,", x, y) + textArgument(imageName));
}

int32_t TarnDisplayLayer::drawBitmap(int32_t x, int32_t y, int32_t width, const std::string &data,
                                     int32_t bgColor) {
    // The target and its geometry travel in the upload's path: layer 2, width 16, background 0 at
    // 10,20 gives "layer2:16,0@10,20". The pending buffer is not touched here.
    return display->upload(formatString("layer%d:%d,%d@%d,%d", index, width, bgColor, x, y), data);
}

int32_t TarnDisplayLayer::moveTo(int32_t x, int32_t y) {
    // Only buffered, so the position goes out with the line that uses it: moveTo(1,2) then
    // lineTo(3,4) on layer 0 sends "0@1,2-3,4".
    return appendCommand(formatString("@%d,%d", x, y));
}

int32_t TarnDisplayLayer::lineTo(int32_t x, int32_t y) {
    return sendNow(formatString("-%d,%d", x, y));
}

int32_t TarnDisplayLayer::consoleWrite(const std::string &text) {
    return sendNow("!" + textArgument(text));
}

int32_t TarnDisplayLayer::setConsoleMargins(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return appendCommand(formatString("m%d,%d,%d,%d", x1, y1, x2, y2));
}

int32_t TarnDisplayLayer::setConsoleBackground(int32_t bgColor) {
    return appendCommand(formatString("b%d", bgColor));
}

int32_t TarnDisplayLayer::setConsoleWordWrap(bool wordWrap) {
    return appendCommand(formatString("w%d", wordWrap ? 1 : 0));
}

int32_t TarnDisplayLayer::clearConsole() {
    return sendNow("^");
}

int32_t TarnDisplayLayer::moveLayer(int32_t x, int32_t y, int32_t scrollTime) {
    return sendNow(formatString("#%d,%d,%d", x, y, scrollTime));
}

int32_t TarnDisplayLayer::hide() {
    std::lock_guard<std::recursive_mutex> guard(display->lock);
    appendCommand("h");
    hidden = true;
    // Calls flush directly because sendNow holds commands back once hidden is set; this way a
    // second hide on a hidden layer is sent too.
    return flush();
}

int32_t TarnDisplayLayer::show() {
    std::lock_guard<std::recursive_mutex> guard(display->lock);
    // Has to precede sendNow, which then sends the drawing kept while hidden in front of the "s"
    // that reveals it.
    hidden = false;
    return sendNow("s");
}

TarnDisplay *TarnDisplayLayer::owningDisplay() {
    return display;
}

int32_t TarnDisplayLayer::displayWidth() {
    return display->displayWidth();
}

int32_t TarnDisplayLayer::displayHeight() {
    return display->displayHeight();
}

int32_t TarnDisplayLayer::layerWidth() {
    return display->layerWidth();
}

int32_t TarnDisplayLayer::layerHeight() {
    return display->layerHeight();
}

int32_t TarnDisplayLayer::resetHiddenFlag() {
    std::lock_guard<std::recursive_mutex> guard(display->lock);
    // The buffer is left as it is, so commands kept while hidden go out with the next drawing
    // command.
    hidden = false;
    return 0;
}
