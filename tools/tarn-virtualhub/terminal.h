// The terminal in raw mode, for the hub's keys.
#pragma once

namespace vhub {

bool isInteractiveTerminal();

class RawTerminal {
  public:
    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;
    // The next key within timeoutMs, or -1.
    int readKey(int timeoutMs);

  private:
    bool active_ = false;
    char saved_[128];
};

} // namespace vhub
