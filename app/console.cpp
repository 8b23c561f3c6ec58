#include "app/console.h"

namespace sonvane {

void Console::write(const std::string &text) {
    if (capture_) {
        capture_->append(text);
        return;
    }
    if (!stream_) return;
    std::fwrite(text.data(), 1, text.size(), stream_);
    // The console run only ends when it is killed; what it printed must be out by then.
    std::fflush(stream_);
}

void Console::printLine(const std::string &message) {
    write(message + "\n");
}

void Console::printLastError(const std::string &message, uint32_t code) {
    write(message + " (err=" + std::to_string(code) + ")\n");
}

void Console::printError(const std::string &message, int32_t code) {
    write(message + " (err=" + std::to_string(code) + ")\n");
}

} // namespace sonvane
