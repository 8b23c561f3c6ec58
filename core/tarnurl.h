// URL records: the 28-byte binary key that the string dictionary keeps for every hub and
// every device; its dictionary reference is the tarnUrlRef.
//
// This file holds the record and what the directory needs of it. The text forms (parsing a
// hub URL, building a device's URL from its "networkUrl", decoding a record back to text)
// belong beside it, in tarnurl_text.cpp, with the hub registry.
#pragma once

#include "core/tarnapi.h"

#include <stdint.h>

#define TARN_URL_PATH_PARTS 7

// protocol field
#define TARN_URL_PROTO_NONE 0
#define TARN_URL_PROTO_AUTO 1
#define TARN_URL_PROTO_HTTP 2
#define TARN_URL_PROTO_WS 3

// tarnUrlKind
#define TARN_URL_USB 0
#define TARN_URL_IP 1
#define TARN_URL_HOSTNAME 2

typedef struct tarnUrlRecord {
    tarnStrRef host;   // an IPv4 address, or the first label of a host name
    tarnStrRef domain; // the rest of a host name; absent for an IP address
    uint16_t port;     // TCP port; for a USB device, the device's serial reference
    uint16_t protocol; // TARN_URL_PROTO_*
    tarnStrRef user;
    tarnStrRef password;
    tarnStrRef subdomain;
    tarnStrRef path[TARN_URL_PATH_PARTS]; // path below the hub that leads to a device
} tarnUrlRecord;

// Everything absent: the start of every record.
void tarnUrlClear(tarnUrlRecord *rec);
// The record of a device attached by USB.
void tarnUrlMakeUsb(tarnUrlRecord *rec, tarnStrRef serial);

// Reads a record out of the dictionary. Returns 0, or -1 for a reference that holds none.
int tarnUrlGet(tarnUrlRef ref, tarnUrlRecord *rec);
// Interns a record (with testOnly, only looks it up); TARN_INVALID_REF when absent or when
// the dictionary is full.
tarnUrlRef tarnUrlIntern(const tarnUrlRecord *rec, int testOnly);

int tarnUrlKind(const tarnUrlRecord *rec);
int tarnUrlPathCount(const tarnUrlRecord *rec);
// Same host, domain and port: the two records designate the same hub. Protocol, credentials
// and subdomain do not count.
int tarnUrlRecordsSameHub(const tarnUrlRecord *a, const tarnUrlRecord *b);
int tarnUrlSameHub(tarnUrlRef a, tarnUrlRef b);
// The same URL with its path removed, looked up or interned.
tarnUrlRef tarnUrlWithoutPath(tarnUrlRef url, int testOnly);
