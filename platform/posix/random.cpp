/*
 * Fills the buffer from getrandom, looping because a call may return fewer bytes or be interrupted
 * by a signal.
 */
#include "platform/random.h"

#include <errno.h>
#include <sys/random.h>

int tarnSecureRandom(void *buf, size_t len) {
    unsigned char *p = (unsigned char *)buf;
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        len -= (size_t)n;
    }
    return 0;
}
