// Hub records and the context's hub table (32 slots, guarded by the hub-registry lock).
//
// The record holds what the directory and Stop need of a hub today; the hub registry adds
// the link (protocol table, wake-up sockets, helper thread, notification buffer, request and
// WebSocket parts, enumeration state) as it lands, and with it the link's shutdown in
// tarnHubUnregisterSlot.
#pragma once

#include "core/tarncontext.h"

#define TARN_HUB_NAME_SIZE 256

struct tarnHubRecord {
    tarnUrlRef url;                // as registered
    char name[TARN_HUB_NAME_SIZE]; // the URL text as registered, used in every message
    char serial[TARN_SERIAL_SIZE]; // from info.json, empty when none
    tarnStrRef hubSerial;          // the hub's own device, learnt at enumeration
};

// Slot of the hub that designates the same hub as url (same host, domain and port), or -1.
int tarnHubFindByUrl(tarnContext *ctx, tarnUrlRef url);
// Slot of the hub whose own serial is hubSerial, or -1; *url receives its URL.
int tarnHubFindBySerial(tarnContext *ctx, tarnStrRef hubSerial, tarnUrlRef *url);
// Whether any registered hub still has a request in flight.
int tarnHubTableHasPending(tarnContext *ctx);
// Empties the slot: destroys the hub record and marks every device behind the hub for
// removal.
void tarnHubUnregisterSlot(tarnContext *ctx, int slot);
void tarnHubTableUnregisterAll(tarnContext *ctx);
