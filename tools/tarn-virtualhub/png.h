// PNG images of grey pixels (the screen, the module icon).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vhub {

// grey holds width * height bytes, row by row; each pixel becomes a scale x scale block.
std::string encodeGreyPng(const std::vector<uint8_t> &grey, int width, int height, int scale = 1);

} // namespace vhub
