// Start and stop of the platform's socket layer (Winsock 2.2 on Windows; nothing to do on
// POSIX systems beyond ignoring SIGPIPE, since a peer that closes must not end the process).
#pragma once

// Returns 0 on success, the platform's error number otherwise.
int tarnSocketLayerStart(void);
void tarnSocketLayerStop(void);
