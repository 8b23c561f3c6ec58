/*
 * Turns operations on a chain of RGB LEDs into text commands, binary uploads and partial downloads
 * of "rgb.bin". Text commands go through sendCommand, which writes them to the "command" attribute
 * under the object's lock. Colour lists are packed by colorBytes for upload, and replies are
 * unpacked by bigEndianValues. Attribute getters share current, which refreshes the cache that
 * parseAttributes fills. Indexes, counts and delays are formatted as given, without range checks.
 */
#include "functions/tarncolorledcluster.h"

#include "objects/tarnapi.h"
#include "objects/tarnsensor_typed_callback.h"

#include <cinttypes>
#include <memory>

TarnColorLedCluster::TarnColorLedCluster(const std::string &name)
    : TarnFunction("ColorLedCluster", name), cachedCommand(TARN_INVALID_STRING) {}

TarnColorLedCluster::~TarnColorLedCluster() = default;

// The static_cast relies on the cache holding only objects of this class under "ColorLedCluster",
// so that name has to match the one the constructor passes on.
TarnColorLedCluster *TarnColorLedCluster::find(const std::string &name) {
    return static_cast<TarnColorLedCluster *>(findInCache("ColorLedCluster", name, [&] {
        return std::unique_ptr<TarnFunction>(std::make_unique<TarnColorLedCluster>(name));
    }));
}

// A member missing from node leaves its cached value as it was, so a partial node does not reset
// fields to their invalid values.
void TarnColorLedCluster::parseAttributes(const TarnJSONObject &node) {
    if (node.hasMember("activeLedCount"))
        cachedActiveLedCount = node.getIntMember("activeLedCount");
    if (node.hasMember("ledType")) cachedLedType = node.getIntMember("ledType");
    if (node.hasMember("maxLedCount")) cachedMaxLedCount = node.getIntMember("maxLedCount");
    if (node.hasMember("blinkSeqMaxCount"))
        cachedBlinkSeqMaxCount = node.getIntMember("blinkSeqMaxCount");
    if (node.hasMember("blinkSeqMaxSize"))
        cachedBlinkSeqMaxSize = node.getIntMember("blinkSeqMaxSize");
    if (node.hasMember("command")) cachedCommand = node.getStringMember("command");
    TarnFunction::parseAttributes(node);
}

// The callback is copied under the lock and run after this guard is released, so replacing it
// meanwhile does not destroy the one running. A typed callback takes the value alone; the base
// class delivers it only when none is set.
void TarnColorLedCluster::deliverValue(const std::string &value) {
    ColorLedClusterValueCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        callback = colorLedClusterValueCallback;
    }
    if (callback) {
        callback(this, value);
        return;
    }
    TarnFunction::deliverValue(value);
}

int32_t TarnColorLedCluster::setValueCallback(ColorLedClusterValueCallback callback) {
    return tarnRegisterTypedCallback(*this, lock, cachedAdvertisedValue,
                                     colorLedClusterValueCallback, std::move(callback));
}

int32_t TarnColorLedCluster::sendCommand(const std::string &command) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return writeAttribute("command", command);
}

namespace {

// Commands print colours as unsigned hexadecimal.
unsigned hex(int32_t color) {
    // %x needs an unsigned argument. The colour is neither masked nor padded: 0x00FF00 prints as
    // ff00, and a negative value prints with all eight digits.
    return static_cast<unsigned>(color);
}

} // namespace

int32_t TarnColorLedCluster::setRgbColor(int32_t ledIndex, int32_t count, int32_t rgbValue) {
    return sendCommand(formatString("SR%d,%d,%x", ledIndex, count, hex(rgbValue)));
}

int32_t TarnColorLedCluster::setPowerOnColor(int32_t ledIndex, int32_t count, int32_t rgbValue) {
    return sendCommand(formatString("SC%d,%d,%x", ledIndex, count, hex(rgbValue)));
}

// Converts to RGB here and sends the "SC" command, so the colour carries hslToRgb's rounding;
// setHslColor sends the HSL value itself.
int32_t TarnColorLedCluster::setPowerOnColorHsl(int32_t ledIndex, int32_t count, int32_t hslValue) {
    return setPowerOnColor(ledIndex, count, hslToRgb(hslValue));
}

int32_t TarnColorLedCluster::setHslColor(int32_t ledIndex, int32_t count, int32_t hslValue) {
    return sendCommand(formatString("SH%d,%d,%x", ledIndex, count, hex(hslValue)));
}

// The colour is hexadecimal and the other fields decimal: moveToRgb(0, 10, 0xFF0000, 500) sends
// "MR0,10,ff0000,500".
int32_t TarnColorLedCluster::moveToRgb(int32_t ledIndex, int32_t count, int32_t rgbValue,
                                       int32_t delay) {
    return sendCommand(formatString("MR%d,%d,%x,%d", ledIndex, count, hex(rgbValue), delay));
}

int32_t TarnColorLedCluster::moveToHsl(int32_t ledIndex, int32_t count, int32_t hslValue,
                                       int32_t delay) {
    return sendCommand(formatString("MH%d,%d,%x,%d", ledIndex, count, hex(hslValue), delay));
}

int32_t TarnColorLedCluster::addRgbStep(int32_t seqIndex, int32_t rgbValue, int32_t delay) {
    return sendCommand(formatString("AR%d,%x,%d", seqIndex, hex(rgbValue), delay));
}

int32_t TarnColorLedCluster::addHslStep(int32_t seqIndex, int32_t hslValue, int32_t delay) {
    return sendCommand(formatString("AH%d,%x,%d", seqIndex, hex(hslValue), delay));
}

int32_t TarnColorLedCluster::addMirror(int32_t seqIndex) {
    return sendCommand(formatString("AC%d,0,0", seqIndex));
}

// The number after 100 is the target sequence: addJump(1, 4) sends "AC1,100,4,1000". addUnlink
// uses the same form with -1 as the target.
int32_t TarnColorLedCluster::addJump(int32_t seqIndex, int32_t targetSeqIndex) {
    return sendCommand(formatString("AC%d,100,%d,1000", seqIndex, targetSeqIndex));
}

int32_t TarnColorLedCluster::addUnlink(int32_t seqIndex) {
    return sendCommand(formatString("AC%d,100,-1,1000", seqIndex));
}

int32_t TarnColorLedCluster::linkToSequence(int32_t ledIndex, int32_t count, int32_t seqIndex,
                                            int32_t offset) {
    return sendCommand(formatString("LS%d,%d,%d,%d", ledIndex, count, seqIndex, offset));
}

int32_t TarnColorLedCluster::linkToSequenceAtPowerOn(int32_t ledIndex, int32_t count,
                                                     int32_t seqIndex, int32_t offset) {
    return sendCommand(formatString("LO%d,%d,%d,%d", ledIndex, count, seqIndex, offset));
}

int32_t TarnColorLedCluster::linkToPeriodicSequence(int32_t ledIndex, int32_t count,
                                                    int32_t seqIndex, int32_t periods) {
    return sendCommand(formatString("LP%d,%d,%d,%d", ledIndex, count, seqIndex, periods));
}

int32_t TarnColorLedCluster::unlinkFromSequence(int32_t ledIndex, int32_t count) {
    return sendCommand(formatString("US%d,%d", ledIndex, count));
}

int32_t TarnColorLedCluster::startSequence(int32_t seqIndex) {
    return sendCommand(formatString("SS%d", seqIndex));
}

int32_t TarnColorLedCluster::stopSequence(int32_t seqIndex) {
    return sendCommand(formatString("XS%d", seqIndex));
}

int32_t TarnColorLedCluster::resetSequence(int32_t seqIndex) {
    return sendCommand(formatString("ZS%d", seqIndex));
}

int32_t TarnColorLedCluster::setSequenceAutostart(int32_t seqIndex, bool autostart) {
    return sendCommand(formatString("AS%d,%d", seqIndex, autostart ? 1 : 0));
}

int32_t TarnColorLedCluster::setSequenceSpeed(int32_t seqIndex, int32_t speed) {
    return sendCommand(formatString("CS%d,%d", seqIndex, speed));
}

int32_t TarnColorLedCluster::saveLedsAtPowerOn() {
    return sendCommand("WL");
}

// Sends the same command as saveLedsAtPowerOn, so the two have the same effect.
int32_t TarnColorLedCluster::saveLedsState() {
    return sendCommand("WL");
}

int32_t TarnColorLedCluster::saveSequence(int32_t seqIndex) {
    return sendCommand(formatString("WS%d", seqIndex));
}

// Packs the low 24 bits of each colour: 0x112233 becomes the bytes 11 22 33, and higher bits are
// dropped. RGB and HSL share this layout.
std::string TarnColorLedCluster::colorBytes(const std::vector<int32_t> &colors) {
    std::string bytes;
    bytes.reserve(colors.size() * 3);
    for (int32_t color : colors) {
        bytes += static_cast<char>((color >> 16) & 0xFF);
        bytes += static_cast<char>((color >> 8) & 0xFF);
        bytes += static_cast<char>(color & 0xFF);
    }
    return bytes;
}

// Decodes whole values only: 7 bytes at width 3 give two values, and the last byte is ignored. At
// width 4 a value with its top bit set comes out negative.
std::vector<int32_t> TarnColorLedCluster::bigEndianValues(const std::string &bytes, size_t width) {
    std::vector<int32_t> values;
    // With a zero width the loop below would never advance and would append forever.
    if (width == 0) return values;
    for (size_t at = 0; at + width <= bytes.size(); at += width) {
        // Unsigned arithmetic keeps the shifts well defined, and the unsigned char cast below
        // stops a byte such as 0x80 from being sign-extended.
        uint32_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        values.push_back(static_cast<int32_t>(value));
    }
    return values;
}

// The path holds colour space, delay and first LED, so "rgb:0:5" starts at LED 5 with no delay.
// buff is sent as is and needs the three-byte layout that colorBytes produces.
int32_t TarnColorLedCluster::uploadRgbBytes(int32_t ledIndex, const std::string &buff) {
    return upload(formatString("rgb:0:%d", ledIndex), buff);
}

int32_t TarnColorLedCluster::uploadRgbColors(int32_t ledIndex,
                                             const std::vector<int32_t> &rgbList) {
    return upload(formatString("rgb:0:%d", ledIndex), colorBytes(rgbList));
}

int32_t TarnColorLedCluster::moveRgbColors(int32_t ledIndex, const std::vector<int32_t> &rgbList,
                                           int32_t delay) {
    return upload(formatString("rgb:%d:%d", delay, ledIndex), colorBytes(rgbList));
}

int32_t TarnColorLedCluster::moveRgbColorsFromStart(const std::vector<int32_t> &rgbList,
                                                    int32_t delay) {
    return moveRgbColors(0, rgbList, delay);
}

int32_t TarnColorLedCluster::uploadHslBytes(int32_t ledIndex, const std::string &buff) {
    return upload(formatString("hsl:0:%d", ledIndex), buff);
}

int32_t TarnColorLedCluster::uploadHslColors(int32_t ledIndex,
                                             const std::vector<int32_t> &hslList) {
    return upload(formatString("hsl:0:%d", ledIndex), colorBytes(hslList));
}

int32_t TarnColorLedCluster::moveHslColorsFromStart(const std::vector<int32_t> &hslList,
                                                    int32_t delay) {
    return moveHslColors(0, hslList, delay);
}

int32_t TarnColorLedCluster::moveHslColors(int32_t ledIndex, const std::vector<int32_t> &hslList,
                                           int32_t delay) {
    return upload(formatString("hsl:%d:%d", delay, ledIndex), colorBytes(hslList));
}

// With exceptions disabled a failed read becomes an empty string, which callers cannot tell from
// an empty reply; readValues then returns an empty vector.
std::string TarnColorLedCluster::readBytes(const char *type, int64_t position, int64_t length) {
    // Positions of the colour tables are in bytes; 64 bits keep a large index from
    // overflowing on the way.
    std::string bytes = download(
        formatString("rgb.bin?typ=%s&pos=%" PRId64 "&len=%" PRId64, type, position, length));
    // With exceptions disabled a failed read returns the invalid text, not data.
    if (TarnAPI::exceptionsDisabled() && bytes == TARN_INVALID_STRING) return "";
    return bytes;
}

std::vector<int32_t> TarnColorLedCluster::readValues(const char *type, int64_t position,
                                                     int64_t length, size_t width) {
    return bigEndianValues(readBytes(type, position, length), width);
}

// LED 10 with count 2 asks for pos=30 and len=6. The widening has to come before the
// multiplication, or the product would still be computed in 32 bits.
std::string TarnColorLedCluster::readRgbBytes(int32_t ledIndex, int32_t count) {
    return readBytes("0", 3 * int64_t(ledIndex), 3 * int64_t(count));
}

std::vector<int32_t> TarnColorLedCluster::readRgbColors(int32_t ledIndex, int32_t count) {
    return readValues("0", 3 * int64_t(ledIndex), 3 * int64_t(count), 3);
}

std::vector<int32_t> TarnColorLedCluster::readPowerOnColors(int32_t ledIndex, int32_t count) {
    return readValues("4", 3 * int64_t(ledIndex), 3 * int64_t(count), 3);
}

std::vector<int32_t> TarnColorLedCluster::readLinkedSequences(int32_t ledIndex, int32_t count) {
    return readValues("1", ledIndex, count, 1);
}

// Four bytes per sequence, so sequence 2 starts at byte 8. A signature with its top bit set comes
// back negative.
std::vector<int32_t> TarnColorLedCluster::readSequenceSignatures(int32_t seqIndex, int32_t count) {
    return readValues("2", 4 * int64_t(seqIndex), 4 * int64_t(count), 4);
}

std::vector<int32_t> TarnColorLedCluster::readSequenceStateSpeed(int32_t seqIndex, int32_t count) {
    return readValues("6", seqIndex, count, 2);
}

std::vector<int32_t> TarnColorLedCluster::readSequenceAutostart(int32_t seqIndex, int32_t count) {
    return readValues("5", seqIndex, count, 1);
}

std::vector<int32_t> TarnColorLedCluster::readSequenceState(int32_t seqIndex, int32_t count) {
    return readValues("3", seqIndex, count, 1);
}

// temp1 and temp2 are the lower and upper levels scaled by 255, and temp3 is a hue position. From
// 170 up the result is the lower level, from 43 to 127 the upper, and elsewhere a linear ramp.
// Adding about half the divisor rounds to nearest.
int32_t TarnColorLedCluster::hslComponent(int32_t temp1, int32_t temp2, int32_t temp3) {
    int32_t t = temp3;
    if (t >= 170) return (temp1 + 127) / 255;
    if (t > 42) {
        if (t <= 127) return (temp2 + 127) / 255;
        // Mirrors the falling ramp onto the rising one, 128 becoming 42 and 169 becoming 1, so one
        // formula serves both.
        t = 170 - t;
    }
    // The divisor is 255 squared: the levels carry one factor of 255, and the ramp weight 6 * t is
    // out of 255 as well.
    return (temp1 * 255 + 6 * t * (temp2 - temp1) + 32512) / 65025;
}

// For example, 0x00FF7F has hue 0, saturation 255 and lightness 127, so temp2 is 64770 and temp1
// is 0. Red, at position 85, gives 254; green at 0 and blue at 170 give 0. The result is 0xFE0000.
int32_t TarnColorLedCluster::hslToRgb(int32_t hslValue) {
    int32_t hue = (hslValue >> 16) & 0xFF;
    int32_t saturation = (hslValue >> 8) & 0xFF;
    int32_t lightness = hslValue & 0xFF;
    if (saturation == 0) return lightness * 0x010101;
    int32_t temp2 = lightness <= 127 ? lightness * (saturation + 255)
                                     : (255 - saturation) * lightness + saturation * 255;
    int32_t temp1 = lightness * 510 - temp2;
    // Red and blue are read a third of the hue circle, 85, ahead and behind. Positions wrap by
    // 255: hue 200 puts red at 30, and hue 10 puts blue at 180.
    int32_t red = hslComponent(temp1, temp2, hue + 85 <= 255 ? hue + 85 : hue - 170);
    int32_t green = hslComponent(temp1, temp2, hue);
    int32_t blue = hslComponent(temp1, temp2, hue < 85 ? hue + 170 : hue - 85);
    // A component above 255 would carry into the neighbouring colour in the sum below.
    if (red > 255) red = 255;
    if (green > 255) green = 255;
    if (blue > 255) blue = 255;
    return red * 65536 + green * 256 + blue;
}

int32_t TarnColorLedCluster::setActiveLedCount(int32_t count) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return writeAttribute("activeLedCount", formatString("%d", count));
}

int32_t TarnColorLedCluster::setLedType(int32_t ledType) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return writeAttribute("ledType", formatString("%d", ledType));
}

// field is a reference so that it is read after loadIfStale may have refreshed it; a copy made at
// the call would hold the old value. The lock spans both steps.
template <typename T> T TarnColorLedCluster::current(const T &field, T invalid) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? field : invalid;
}

int32_t TarnColorLedCluster::activeLedCount() {
    return current(cachedActiveLedCount, ACTIVELEDCOUNT_INVALID);
}

int32_t TarnColorLedCluster::ledType() {
    return current(cachedLedType, LEDTYPE_INVALID);
}

int32_t TarnColorLedCluster::maxLedCount() {
    return current(cachedMaxLedCount, MAXLEDCOUNT_INVALID);
}

int32_t TarnColorLedCluster::blinkSeqMaxCount() {
    return current(cachedBlinkSeqMaxCount, BLINKSEQMAXCOUNT_INVALID);
}

int32_t TarnColorLedCluster::blinkSeqMaxSize() {
    return current(cachedBlinkSeqMaxSize, BLINKSEQMAXSIZE_INVALID);
}

std::string TarnColorLedCluster::command() {
    return current(cachedCommand, std::string(TARN_INVALID_STRING));
}
