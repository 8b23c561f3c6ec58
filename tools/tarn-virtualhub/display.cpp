/*
 * Interprets the display's text commands, draws them on layers and merges the layers into one grey
 * picture. A write to "command" goes to command, which handles whole-display orders itself and
 * passes texts that start with a digit to layerCommands. upload draws a bitmap on a layer or
 * stores a file; startSequence queues the lines of a stored file, and tick feeds them back into
 * command when they are due. compose changes nothing and builds the picture for a given time.
 */
#include "display.h"

#include <cctype>
#include <cstdlib>

namespace vhub {

namespace {

const char kEsc = 27;

// Reads the next integer of a command; coordinates are bounded so that a client cannot make
// the hub draw for ever.
bool readInt(const std::string &s, size_t &pos, int &out) {
    // pos ends behind the number, and out is set only on success. At most eight characters are
    // taken, sign included, so strtol cannot overflow. From "-12,5" it reads -12 and stops at the
    // comma.
    size_t start = pos;
    if (pos < s.size() && s[pos] == '-') ++pos;
    size_t digits = pos;
    while (pos < s.size() && std::isdigit((unsigned char)s[pos])) ++pos;
    if (pos == digits || pos - start > 8) return false;
    long v = std::strtol(s.substr(start, pos - start).c_str(), nullptr, 10);
    if (v < -32768 || v > 32767) return false;
    out = (int)v;
    return true;
}

// Commas are expected between the numbers but not after the last, so the next command letter can
// follow directly. On failure the earlier elements of out may already be set.
bool readInts(const std::string &s, size_t &pos, int *out, int count) {
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (pos >= s.size() || s[pos] != ',') return false;
            ++pos;
        }
        if (!readInt(s, pos, out[i])) return false;
    }
    return true;
}

// Text runs to the next escape character, which is swallowed, or to the end of the string. Further
// commands after a text therefore need that character in between.
std::string readText(const std::string &s, size_t &pos) {
    size_t end = s.find(kEsc, pos);
    std::string text = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? s.size() : end + 1;
    return text;
}

int grey(uint32_t rgb) {
    // The weights add up to 256, so the shift by 8 maps white to exactly 255. Pure red gives 255 *
    // 77 >> 8 = 76.
    return (int)((((rgb >> 16) & 0xFF) * 77 + ((rgb >> 8) & 0xFF) * 151 + (rgb & 0xFF) * 28) >> 8);
}

// Sets the message and returns the failure code in one step, so a check can end with a single
// return.
int failed(std::string &error, const char *what) {
    error = what;
    return kWriteBad;
}

} // namespace

Display::Display() : Function("display", "Display", 0, 0) {}

std::string Display::advertisedValue(int64_t) const {
    return settings_.enabled ? "ON" : "OFF";
}

void Display::addAttributes(JsonValue &o, int64_t) const {
    o.add("enabled", settings_.enabled);
    o.add("startupSeq", settings_.startupSeq);
    // Shows the live brightness, which can differ from the saved one after a "+" command.
    o.add("brightness", brightness_);
    o.add("orientation", settings_.orientation);
    o.add("displayWidth", Layer::kWidth);
    o.add("displayHeight", Layer::kHeight);
    o.add("displayType", 0);
    o.add("layerWidth", Layer::kWidth);
    o.add("layerHeight", Layer::kHeight);
    o.add("layerCount", kLayerCount);
    o.add("command", "");
}

int Display::writeOwn(const std::string &attribute, const std::string &value, int64_t now,
                      std::string &error) {
    long long n = 0;
    // Parsed once for the numeric attributes; startupSeq and command ignore the result.
    bool numeric = parseIntValue(value, n);
    if (attribute == "enabled") {
        if (!numeric || (n != 0 && n != 1)) return failed(error, "invalid value");
        settings_.enabled = (int)n;
        return kWriteOk;
    }
    if (attribute == "brightness") {
        if (!numeric || n < 0 || n > 100) return failed(error, "invalid value");
        // Sets the saved and the live value together; the "+" command changes the live one alone.
        settings_.brightness = brightness_ = (int)n;
        return kWriteOk;
    }
    if (attribute == "orientation") {
        if (!numeric || n < 0 || n > 3) return failed(error, "invalid value");
        settings_.orientation = (int)n;
        return kWriteOk;
    }
    if (attribute == "startupSeq") {
        if (!validLogicalName(value)) return failed(error, "invalid value");
        settings_.startupSeq = value;
        return kWriteOk;
    }
    if (attribute == "command") return command(value, now, error);
    // Tells the caller that the attribute is none of those handled here.
    return -1;
}

// "command" is left out because it triggers an action and keeps no value.
bool Display::isSetting(const std::string &attribute) const {
    return Function::isSetting(attribute) || attribute == "enabled" || attribute == "brightness" ||
           attribute == "orientation" || attribute == "startupSeq";
}

// Live state starts again from the settings, while uploaded files stay, so the startup sequence
// can still be found. Its lines are only queued here and run from the next tick.
void Display::powerOn(int64_t now) {
    Function::powerOn(now);
    brightness_ = settings_.brightness;
    for (Layer &l : layers_) {
        l.reset();
        l.visible = true;
    }
    // Without this an interrupted sequence would carry on when no startup sequence is set.
    sequence_.clear();
    if (!settings_.startupSeq.empty()) startSequence(settings_.startupSeq, now);
}

int Display::command(const std::string &text, int64_t now, std::string &error) {
    if (text.empty()) return failed(error, "empty command");
    // A leading digit is a layer number; the other commands start with a letter or sign, which pos
    // = 1 skips.
    if (std::isdigit((unsigned char)text[0])) return layerCommands(text, now, error);
    size_t pos = 1;
    int a[2];
    switch (text[0]) {
    case 'Z':
        for (Layer &l : layers_) {
            l.reset();
            l.visible = true;
        }
        return kWriteOk;
    case '+':
        if (!readInts(text, pos, a, 2) || a[0] < 0 || a[0] > 100)
            return failed(error, "invalid command arguments");
        // Leaves settings_ alone, so the saved brightness returns at the next powerOn.
        brightness_ = a[0];
        return kWriteOk;
    case 'S':
        // "S" alone halts a playing sequence; "S<name>" plays one.
        if (text.size() == 1)
            sequence_.clear();
        else
            startSequence(text.substr(1), now);
        return kWriteOk;
    case 'W':
        if (!readInts(text, pos, a, 1) || a[0] < 0) return failed(error, "invalid pause");
        // Only a line played by tick can pause; sent directly, the command is accepted and changes
        // nothing. At now = 5000, "W1000" holds the next line until 6000.
        if (inSequence_) sequenceResume_ = now + a[0];
        return kWriteOk;
    case 'o':
    case 'E':
        if (!readInts(text, pos, a, 2) || a[0] < 0 || a[1] < 0 || a[0] >= kLayerCount ||
            a[1] >= kLayerCount)
            return failed(error, "invalid layer");
        if (text[0] == 'o')
            layers_[a[1]].copyFrom(layers_[a[0]]);
        else if (a[0] != a[1])
            layers_[a[0]].swapContent(layers_[a[1]]);
        return kWriteOk;
    }
    return failed(error, "unknown display command");
}

// The leading number picks one layer for the whole text; then letters and their arguments follow
// without separators. "0XC48,8,5" resets layer 0 and draws a circle with a = 48, 8, 5. Commands
// run as they are read, so those in front of a faulty one have already taken effect.
int Display::layerCommands(const std::string &s, int64_t now, std::string &error) {
    size_t pos = 0;
    int n = 0;
    if (!readInt(s, pos, n) || n < 0 || n >= kLayerCount) return failed(error, "invalid layer");
    Layer &l = layers_[n];
    int a[4];
    while (pos < s.size()) {
        char c = s[pos++];
        bool ok = true;
        switch (c) {
        case 'X':
            l.reset();
            break;
        case 'x':
            l.clear();
            break;
        case 'c': {
            std::string hex = s.substr(pos, 6);
            // The digits are checked first because strtoul would also accept a sign or a "0x"
            // prefix.
            ok = hex.size() == 6 &&
                 hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
            if (ok) l.setPen(grey((uint32_t)std::strtoul(hex.c_str(), nullptr, 16)));
            // May step past the end when the colour is too short, but ok is false then and the
            // function returns before pos is used again.
            pos += 6;
            break;
        }
        case 'g':
            ok = readInts(s, pos, a, 1);
            // Values outside 0 to 255 are pulled to the nearest end instead of being refused.
            if (ok) l.setPen(a[0] < 0 ? 0 : a[0] > 255 ? 255 : a[0]);
            break;
        case 'e':
            l.setEraser();
            break;
        case 'a':
            ok = readInts(s, pos, a, 1);
            if (ok) l.setAntialiasing(a[0] != 0);
            break;
        case 'P':
            ok = readInts(s, pos, a, 2);
            if (ok) l.drawPixel(a[0], a[1]);
            break;
        case 'R':
        case 'B':
            ok = readInts(s, pos, a, 4);
            if (ok && c == 'R') l.drawRect(a[0], a[1], a[2], a[3]);
            if (ok && c == 'B') l.fillRect(a[0], a[1], a[2], a[3]);
            break;
        case 'C':
        case 'D':
            // A negative radius is refused before the layer sees it.
            ok = readInts(s, pos, a, 3) && a[2] >= 0;
            if (ok && c == 'C') l.drawCircle(a[0], a[1], a[2]);
            if (ok && c == 'D') l.fillCircle(a[0], a[1], a[2]);
            break;
        // The name has to be read past, or its letters would run as commands.
        case '&':
            // One built-in font serves every font name.
            readText(s, pos);
            break;
        case 'T':
            // A fourth comma must separate the numbers from the text; the size test comes first so
            // that s is not read beyond its end.
            ok = readInts(s, pos, a, 3) && pos < s.size() && s[pos] == ',';
            if (ok) {
                ++pos;
                l.drawText(a[0], a[1], a[2], readText(s, pos));
            }
            break;
        case '*':
            // Images are not decoded; the command is accepted and has no effect.
            ok = readInts(s, pos, a, 2) && pos < s.size() && s[pos] == ',';
            if (ok) {
                ++pos;
                readText(s, pos);
            }
            break;
        case '@':
            ok = readInts(s, pos, a, 2);
            if (ok) l.moveTo(a[0], a[1]);
            break;
        case '-':
            ok = readInts(s, pos, a, 2);
            if (ok) l.lineTo(a[0], a[1]);
            break;
        case '!':
            l.consoleWrite(readText(s, pos));
            break;
        case 'm':
            ok = readInts(s, pos, a, 4);
            if (ok) l.setConsoleMargins(a[0], a[1], a[2], a[3]);
            break;
        case 'b':
            ok = readInts(s, pos, a, 1);
            // Any negative number selects the transparent background.
            if (ok) l.setConsoleBackground(a[0] < 0 ? Layer::kTransparent : a[0]);
            break;
        case 'w':
            ok = readInts(s, pos, a, 1);
            if (ok) l.setConsoleWordWrap(a[0] != 0);
            break;
        case '^':
            l.clearConsole();
            break;
        case '#':
            ok = readInts(s, pos, a, 3);
            // The current time goes along because compose later asks the layer for its offset at a
            // given moment.
            if (ok) l.moveLayer(a[0], a[1], a[2], now);
            break;
        case 'h':
            // Hiding only makes compose skip the layer; its content stays and can still be drawn
            // on.
            l.visible = false;
            break;
        case 's':
            l.visible = true;
            break;
        default:
            return failed(error, "unknown layer command");
        }
        if (!ok) return failed(error, "invalid layer command arguments");
    }
    return kWriteOk;
}

int Display::upload(const std::string &path, const std::string &content, int64_t now,
                    std::string &error) {
    (void)now;
    // Paths that begin with "layer" are taken as geometry and never stored, so a file cannot have
    // such a name.
    if (path.compare(0, 5, "layer") == 0) {
        // "layer<n>:<width>,<background>@<x>,<y>"
        std::string geometry = path.substr(5);
        size_t pos = 0;
        int n, wb[2], xy[2];
        // Each test relies on the one before having moved pos, so their order must stay.
        // "layer2:16,-1@4,0" gives n = 2, wb = 16 and -1, xy = 4 and 0; anything left over behind
        // the last number is refused.
        if (!readInt(geometry, pos, n) || pos >= geometry.size() || geometry[pos++] != ':' ||
            !readInts(geometry, pos, wb, 2) || pos >= geometry.size() || geometry[pos++] != '@' ||
            !readInts(geometry, pos, xy, 2) || pos != geometry.size() || n < 0 ||
            n >= kLayerCount || wb[0] <= 0)
            return failed(error, "invalid bitmap path");
        layers_[n].drawBitmap(xy[0], xy[1], wb[0], content, wb[1]);
        return kWriteOk;
    }
    // With 64 files stored a new name is refused, but an existing file can still be replaced.
    if (files_.size() >= 64 && !files_.count(path)) return failed(error, "file system full");
    files_[path] = content;
    return kWriteOk;
}

// Stops the running sequence even when the name is unknown. Nothing is drawn here: the lines wait
// for tick, the first one being due at once.
void Display::startSequence(const std::string &name, int64_t now) {
    sequence_.clear();
    auto it = files_.find(name);
    if (it == files_.end()) return;
    size_t start = 0;
    const std::string &text = it->second;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Empty lines are dropped, which lets tick look at line[0] without a test.
        if (end > start) sequence_.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    sequenceNext_ = 0;
    sequenceResume_ = now;
}

// One call plays as many lines as are due; a pause moves sequenceResume_ ahead of now and so ends
// the loop.
void Display::tick(int64_t now) {
    // A sequence plays once; lines that fail are skipped, and one nested "S" ends it.
    while (sequenceNext_ < sequence_.size() && now >= sequenceResume_) {
        // A copy, because clearing the sequence below would destroy the original.
        std::string line = sequence_[sequenceNext_++];
        if (line[0] == 'S') {
            sequence_.clear();
            break;
        }
        std::string error;
        // Set only around the call, so that a pause sent by a client is not mistaken for one in
        // the sequence.
        inSequence_ = true;
        command(line, now, error);
        inSequence_ = false;
    }
}

std::array<uint8_t, Layer::kWidth * Layer::kHeight> Display::compose(int64_t now) const {
    // Starts all dark, which is also what a disabled display returns.
    std::array<uint8_t, Layer::kWidth * Layer::kHeight> out{};
    if (!settings_.enabled) return out;
    // Later layers overwrite earlier ones, so a higher index lies on top. Brightness is not
    // applied to the result.
    for (const Layer &l : layers_) {
        if (!l.visible) continue;
        int ox, oy;
        l.offset(now, ox, oy);
        for (int y = 0; y < Layer::kHeight; ++y)
            for (int x = 0; x < Layer::kWidth; ++x) {
                // Translates a screen position into the layer's own: with ox = 4, screen column 10
                // shows layer column 6, and columns 0 to 3 ask pixel for negative positions.
                int v = l.pixel(x - ox, y - oy);
                if (v != Layer::kTransparent) out[y * Layer::kWidth + x] = (uint8_t)v;
            }
    }
    return out;
}

} // namespace vhub
