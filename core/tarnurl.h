// URL records: the 28-byte binary key that the string dictionary keeps for every hub and
// every device; its dictionary reference is the tarnUrlRef.
//
// This file holds the record and what the directory needs of it, and the text forms: parsing
// a hub URL (tarnurl_parse.cpp), building a device's URL from its "networkUrl" and decoding a
// record back to text (tarnurl_text.cpp).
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

// Longest text of each part that is kept (longer ones are cut before interning).
#define TARN_URL_PART_MAX 28
// Default port of a hub URL without one.
#define TARN_URL_DEFAULT_PORT 4444

// Parses a hub URL into a record and interns it (with testOnly, only looks it up). Returns
// the reference, or TARN_INVALID_REF on a syntax error (the reason, without file tag, in
// errmsg) or, with testOnly, when the record was never interned.
tarnUrlRef tarnUrlParse(const char *text, int testOnly, char *errmsg);
// The parse alone, without interning the record: 0 and the record, or -1 with the reason in
// errmsg. The texts it refers to are interned, or with testOnly only looked up: then 1 means
// that one of them was never interned, so neither was the URL.
int tarnUrlParseRecord(const char *text, int testOnly, tarnUrlRecord *rec, char *errmsg);

// The URL of a device behind a hub: the hub's record with the path taken from the device's
// "networkUrl" ("bySerial" and "api" components left out, at most seven kept).
tarnUrlRef tarnUrlChild(tarnUrlRef hubUrl, const char *networkUrl);

// Decodes a record; every output may be null. host receives the IP text (16 bytes) or
// "label.domain" (up to 58 bytes with the terminator), the user, password and subdomain texts
// TARN_URL_PART_MAX + 1 bytes each (empty when absent). Returns TARN_URL_USB, TARN_URL_IP or
// TARN_URL_HOSTNAME, or -1 for a reference that holds no record.
#define TARN_URL_HOST_SIZE 58
int tarnUrlDecode(tarnUrlRef url, char *host, uint16_t *port, int *protocol, char *user,
                  char *password, char *subdomain);
