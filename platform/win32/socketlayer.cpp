/*
 * Starts Winsock, asking for version 2.2 and returning zero on success, and stops it.
 */
#include "platform/socketlayer.h"

#include <winsock2.h>

int tarnSocketLayerStart(void) {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void tarnSocketLayerStop(void) {
    WSACleanup();
}
