/*
 * Turns a buffer of grey bytes into a complete PNG held in memory. The pixels are enlarged into
 * scanlines, deflated by zlib in one go, and wrapped with the header and end marker in
 * length-and-checksum chunks.
 */
#include "png.h"

#include <zlib.h>

namespace vhub {

namespace {

void put32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += (char)(v >> shift);
}

// The length field counts data alone, while the CRC covers the type and the data, so the two are
// joined before the checksum is taken. type must point to at least four characters.
void chunk(std::string &out, const char *type, const std::string &data) {
    put32(out, (uint32_t)data.size());
    std::string typed = std::string(type, 4) + data;
    out += typed;
    put32(out, (uint32_t)crc32(0, (const Bytef *)typed.data(), (uInt)typed.size()));
}

} // namespace

std::string encodeGreyPng(const std::vector<uint8_t> &grey, int width, int height, int scale) {
    if (scale < 1) scale = 1;
    int w = width * scale, h = height * scale;
    std::string raw;
    raw.reserve((size_t)(w + 1) * h);
    for (int y = 0; y < h; ++y) {
        // PNG puts a filter byte before each scanline; 0 means unfiltered. This is the extra byte
        // in (w + 1) * h.
        raw += '\0';
        // Integer division repeats source pixels: with width 16 and scale 2, output x = 5, y = 3
        // reads grey[1 * 16 + 2].
        for (int x = 0; x < w; ++x) raw += (char)grey[(size_t)(y / scale) * width + x / scale];
    }
    uLongf packedLen = compressBound((uLong)raw.size());
    std::string packed(packedLen, '\0');
    compress2((Bytef *)&packed[0], &packedLen, (const Bytef *)raw.data(), (uLong)raw.size(), 9);
    // compressBound gave only an upper limit; compress2 has put the real length in packedLen.
    packed.resize(packedLen);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, (uint32_t)w);
    put32(header, (uint32_t)h);
    header += (char)8; // bit depth
    header += (char)0; // greyscale
    header += std::string(3, '\0');
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

} // namespace vhub
