#include "platform/socketlayer.h"

#include <signal.h>

int tarnSocketLayerStart(void) {
    // A hub that closes its end must surface as a send error, not as SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

void tarnSocketLayerStop(void) {}
