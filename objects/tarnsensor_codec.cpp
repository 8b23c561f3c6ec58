/*
 * Turns device calibration text into lists of 32-bit integers, and unpacks a 16-bit decimal into a
 * double. The two text decoders each walk the string once, share no state and report no errors:
 * damaged text shortens the list or yields zeros or clamped values. The compact form refers back
 * to values already decoded, so its output list is also its history.
 */
#include "objects/tarnsensor_codec.h"

#include <cstdlib>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Device texts are short; a number long enough to overflow is damage, and saturating keeps
// its sign without undefined arithmetic.
constexpr int64_t kMaxAccumulated = 1000000000000LL;

// Thousandths soon outgrow 32 bits: the text 3000000 becomes 3000000000 and is returned as
// 2147483647.
int32_t clampToInt32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace

std::vector<int32_t> tarnDecodeCompactCalibration(const std::string &text) {
    std::vector<int32_t> values;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '*') {
            values.push_back(0);
        } else if (c == 'X') {
            values.push_back(65535);
        } else if (c == 'Y') {
            values.push_back(32767);
        } else if (c >= 'a') {
            size_t back = c - 'a';
            // With "*Xb" the list holds 0 and 65535 when b asks for the value before the last, so
            // 0 is added.
            values.push_back(back < values.size() ? values[values.size() - 1 - back] : 0);
        } else {
            // A cut group of one or two bytes ends decoding, and the values found so far are kept.
            if (text.size() - i < 3) break;
            int32_t c0 = c;
            int32_t c1 = static_cast<unsigned char>(text[i + 1]);
            int32_t c2 = static_cast<unsigned char>(text[i + 2]);
            if (c2 == 'z') c2 = 92;
            // The lowest digit comes first: "012" gives 0 + 1 * 32 + 2 * 1024 = 2080.
            values.push_back((c0 - 48) + (c1 - 48) * 32 + (c2 - 48) * 1024);
            i += 3;
            continue;
        }
        ++i;
    }
    return values;
}

std::vector<int32_t> tarnDecodeDecimalCalibration(const std::string &text) {
    std::vector<int32_t> values;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (!isDigit(text[i]) && text[i] != '-') {
            ++i;
            continue;
        }
        bool negative = false;
        if (text[i] == '-') {
            negative = true;
            if (++i >= n) break;
        }
        int64_t value = 0;
        int decimals = 0;
        bool point = false;
        for (; i < n; ++i) {
            char c = text[i];
            if (c == '.' && !point) {
                point = true;
            } else if (isDigit(c)) {
                // Extra decimals are stepped over here; ending the number instead would let them
                // be read as a new one.
                if (point && decimals >= 3) continue;
                if (value < kMaxAccumulated) value = value * 10 + (c - '0');
                if (point) ++decimals;
            } else {
                break;
            }
        }
        // The factor depends on the decimals seen: 12.5 is gathered as 125 with one decimal, and
        // 125 * 100 gives 12500.
        static const int64_t scale[4] = {1000, 100, 10, 1};
        value *= scale[decimals];
        values.push_back(clampToInt32(negative ? -value : value));
        // The byte that ended the number is consumed with it.
        ++i;
    }
    return values;
}

double tarnDecimal16(int32_t w) {
    static const double powers[16] = {1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1,
                                      1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9};
    uint16_t bits = static_cast<uint16_t>(w & 0xFFFF);
    int32_t mantissa = bits & 0x7FF;
    if (mantissa == 0) return 0;
    // With a non-zero mantissa the magnitude is below 32768, so the index stays within 0-15.
    int32_t index = std::abs(static_cast<int32_t>(static_cast<int16_t>(bits))) >> 11;
    // For w = 12388, which is 6 * 2048 + 100, the mantissa is 100 and the index 6, giving 100 *
    // 1e0 = 100.
    double value = mantissa * powers[index];
    return (bits & 0x8000) ? -value : value;
}
