/*
 * Builds the lines of the notification stream as strings, each ending in a line feed, and keeps no
 * state. valueLine chooses the form of a value change and turns to the long line when the value
 * does not fit the short one.
 */
#include "notifyformat.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace vhub {

namespace {

// Bytes 0-3 of a long line are not read by clients; they must not start a short line or
// form the stream marker.
const char kLongPrefix[] = "LN01";

// The device's low seven bits go into the first character after the type, and an index of 128 or
// more sets 0x40 in the second. Device 130 with function 3 gives 'C' and then 's' (0x30 + 0x43).
// Only the low four bits of the function index are kept.
std::string shortHeader(char type, int deviceIndex, int functionIndex) {
    std::string s(1, type);
    s += (char)('A' + (deviceIndex & 0x7F));
    int f = functionIndex & 0x0F;
    if (deviceIndex >= 128) f |= 0x40;
    s += (char)('0' + f);
    return s;
}

bool parseInteger(const std::string &text, long long &out) {
    // Twelve characters at most keep the number well within long long.
    if (text.empty() || text.size() > 12) return false;
    char *end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return *end == 0 && (std::isdigit((unsigned char)text.back()));
}

// Reads a decimal number with up to three decimals as thousandths: "1.5" pads its fraction to
// "500" and gives 1500.
bool parseMillis(const std::string &text, long long &out) {
    size_t dot = text.find('.');
    if (dot == std::string::npos || text.size() - dot - 1 > 3 || dot == 0) return false;
    long long whole;
    std::string frac = text.substr(dot + 1);
    if (!parseInteger(text.substr(0, dot), whole)) return false;
    for (char c : frac)
        if (!std::isdigit((unsigned char)c)) return false;
    while (frac.size() < 3) frac += '0';
    long long f = std::atoll(frac.c_str());
    // The sign is taken from the text because the whole part of "-0.5" is 0 and has lost it; the
    // result is -500.
    bool negative = text[0] == '-';
    out = whole * 1000 + (negative ? -f : f);
    return true;
}

} // namespace

std::string streamMarkerLine() {
    return "TN01\n";
}

std::string longLine(char type, const std::string &text) {
    std::string line(kLongPrefix);
    line += type;
    // Longer text is cut without notice.
    line += text.substr(0, kLongLineTextMax);
    line += '\n';
    return line;
}

std::string positionLine(uint32_t position) {
    return longLine('@', std::to_string(position));
}

std::string shortTextValueLine(int deviceIndex, int functionIndex, const std::string &value) {
    return shortHeader('y', deviceIndex, functionIndex) + value + "\n";
}

std::string packedValueLine(int deviceIndex, int functionIndex, const std::string &value) {
    unsigned char bytes[6] = {0, 0, 0, 0, 0, 0};
    long long n;
    auto putInt32 = [&](long long v) {
        uint32_t u = (uint32_t)(int32_t)v;
        for (int i = 0; i < 4; ++i) bytes[1 + i] = (unsigned char)(u >> (8 * i));
    };
    // Numbers are tried before text, so "12" travels as an integer although it would fit in five
    // bytes.
    if (parseInteger(value, n) && n >= INT32_MIN && n <= INT32_MAX) {
        bytes[0] = 7;
        putInt32(n);
    } else if (parseMillis(value, n) && n >= INT32_MIN && n <= INT32_MAX) {
        bytes[0] = 9;
        putInt32(n);
    } else if (value.size() <= 5) {
        bytes[0] = 0;
        for (size_t i = 0; i < value.size(); ++i) bytes[1 + i] = (unsigned char)value[i];
    } else {
        return "";
    }
    // The six bytes form a 48-bit number, sent as one group of 6 bits and six groups of 7. Adding
    // 32 to each keeps them clear of the line feed that ends the line. For "1" the bytes are 7, 1,
    // 0, 0, 0, 0 and the first group is 1, sent as '!'.
    uint64_t number = 0;
    for (unsigned char b : bytes) number = (number << 8) | b;
    std::string line = shortHeader('u', deviceIndex, functionIndex);
    // Bit 6 of the first character clear: the typed encoding.
    line += (char)(32 + ((number >> 42) & 0x3F));
    for (int shift = 35; shift >= 0; shift -= 7) line += (char)(32 + ((number >> shift) & 0x7F));
    line += '\n';
    return line;
}

std::string valueLine(ValueEncoding encoding, int deviceIndex, int functionIndex,
                      const std::string &serial, const std::string &functionId,
                      const std::string &value) {
    if (encoding == ValueEncoding::Packed) {
        std::string line = packedValueLine(deviceIndex, functionIndex, value);
        if (!line.empty()) return line;
    } else if (encoding == ValueEncoding::Text && value.size() <= 6) {
        return shortTextValueLine(deviceIndex, functionIndex, value);
    }
    // Reached in the long encoding, for text over six characters and for values that
    // packedValueLine refused.
    return longLine('5', serial + "," + functionId + "," + value);
}

std::string shortEventLine(char type, int deviceIndex) {
    return shortHeader(type, deviceIndex, 0) + "\n";
}

} // namespace vhub
