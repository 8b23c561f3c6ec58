// The text encodings in which devices store calibration points ("calibrationParam"), and
// the 16-bit decimal form of packed values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The compact encoding: "*" is 0, "X" 65535, "Y" 32767, a letter from "a" on repeats the
// value that many places back ("a" the last one, 0 before the first), and any other byte
// starts a group of three base-32 digits.
std::vector<int32_t> tarnDecodeCompactCalibration(const std::string &text);

// The decimal encoding: signed decimal numbers separated by anything else, each returned
// in thousandths (digits past the third decimal are ignored).
std::vector<int32_t> tarnDecodeDecimalCalibration(const std::string &text);

// A 16-bit decimal: an 11-bit mantissa times a power of ten from 1e-6 to 1e9, with the sign
// in bit 15. Only the low 16 bits of w are read.
double tarnDecimal16(int32_t w);
