/*
 * Turns SIGINT and SIGTERM into an atomic flag that the program polls and can also set itself.
 */
#include "stopsignal.h"

#include <signal.h>

#include <atomic>

namespace vhub {

namespace {
std::atomic<bool> stopFlag{false};
void onSignal(int) {
    stopFlag = true;
}
} // namespace

void installStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
    return stopFlag;
}

void requestStop() {
    stopFlag = true;
}

} // namespace vhub
