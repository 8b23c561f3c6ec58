// printf-style formatting into a std::string.
#include "objects/tarnfunction.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string formatString(const char *format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int count = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (count >= 0 && static_cast<size_t>(count) < sizeof buffer)
        return std::string(buffer, static_cast<size_t>(count));
    size_t size = sizeof buffer;
    // The first attempt was the stack buffer; a formatter that reports no count (some
    // older runtimes do when the buffer is too small) gets room doubled each time.
    for (int attempt = 1; attempt < 13; ++attempt) {
        size = count >= 0 ? static_cast<size_t>(count) + 1 : size * 2;
        std::vector<char> heap(size);
        va_start(args, format);
        count = std::vsnprintf(heap.data(), heap.size(), format, args);
        va_end(args);
        if (count >= 0 && static_cast<size_t>(count) < heap.size())
            return std::string(heap.data(), static_cast<size_t>(count));
    }
    return std::string();
}
