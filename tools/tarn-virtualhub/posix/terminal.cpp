/*
 * Reads single keys from standard input without echo or line buffering, and restores the earlier
 * terminal settings on destruction.
 */
#include "terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace vhub {

static_assert(sizeof(termios) <= 128, "termios fits the saved state");

bool isInteractiveTerminal() {
    return isatty(0) && isatty(1);
}

RawTerminal::RawTerminal() {
    termios t;
    if (tcgetattr(0, &t) != 0) return;
    std::memcpy(saved_, &t, sizeof t);
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    // With both at 0, read() returns at once even without input; readKey does its waiting in
    // poll().
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    active_ = tcsetattr(0, TCSANOW, &t) == 0;
}

RawTerminal::~RawTerminal() {
    // Nothing is restored if the settings could not be read or changed, since saved_ may then hold
    // none.
    if (!active_) return;
    termios t;
    std::memcpy(&t, saved_, sizeof t);
    tcsetattr(0, TCSANOW, &t);
}

int RawTerminal::readKey(int timeoutMs) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    unsigned char c;
    if (read(0, &c, 1) != 1) return -1;
    return c;
}

} // namespace vhub
