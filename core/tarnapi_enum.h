// Hub enumeration: the per-hub state it keeps and the decoders of api.json, plain and compact.
//
// For the hub registry (core/tarnhub.h): the hub record embeds a tarnHubEnum, named
// `enumeration`; hub creation calls tarnHubEnumInit(&hub->enumeration) and hub destruction
// tarnHubEnumFree(&hub->enumeration).
#pragma once

#include "core/tarnapi.h"
#include "core/tarnapi_notify.h"
#include "core/tarnhash.h"

#include <stdint.h>

#define TARN_FIRMWARE_RELEASE_SIZE 22 // 21 characters and a terminator
#define TARN_APIJSON_MIN_BUFFER 2048

// tarnHubEnum.flags
#define TARN_HUBENUM_COMPACT_DISABLED 1

typedef struct tarnHubEnum {
    uint64_t nextEnumeration;                         // 0 forces the next update to ask the hub
    int bufferSize;                                   // remembered size of the api.json buffer
    char firmwareRelease[TARN_FIRMWARE_RELEASE_SIZE]; // empty: unknown, ask for plain api.json
    // The last plain reply, whole, with its HTTP header: the member names of compact replies.
    char *reference;
    int referenceLength;
    int flags; // TARN_HUBENUM_*
} tarnHubEnum;

void tarnHubEnumInit(tarnHubEnum *state);
void tarnHubEnumFree(tarnHubEnum *state);

// What one decoding of api.json needs and learns. The caller fills hubUrl, indexMap and the
// devices the directory held for the hub before (known, knownCount); the decoder registers
// every device and function it meets, raising arrivals, changes and values, and marks in met
// the known devices it saw again.
typedef struct tarnApiJsonScan {
    tarnUrlRef hubUrl;
    uint8_t *indexMap; // 256 entries, TARN_INDEX_NONE when a hub index is not mapped
    tarnStrRef known[TARN_WP_LIST_MAX];
    uint8_t met[TARN_WP_LIST_MAX];
    int knownCount;

    // Learnt from the document; left as they are when the document does not say.
    char firmwareRelease[TARN_FIRMWARE_RELEASE_SIZE];
    int firmwareSeen;
    int writeProtected; // -1 when the document has no adminPassword
    tarnStrRef hubSerial;
    // Members of a device or function came out of their canonical order: compact replies,
    // which rely on that order, cannot be read for this hub.
    int orderBroken;

    int devices, functions; // registered by this decoding
} tarnApiJsonScan;

// Prepares a scan of the hub at hubUrl; known devices are filled by the caller.
void tarnApiJsonScanInit(tarnApiJsonScan *scan, tarnUrlRef hubUrl, uint8_t *indexMap);

// Decodes a whole plain reply (HTTP header and JSON body). 0, or TARN_IO_ERROR with
// "Invalid json data" or "Invalid json data (missing data)".
tarnErrorCode tarnApiJsonDecodePlain(tarnApiJsonScan *scan, const char *reply, int length,
                                     char *errmsg);
// Decodes a compact reply against the plain reply it abbreviates. 0, or TARN_IO_ERROR with
// the reason in errmsg.
tarnErrorCode tarnApiJsonDecodeCompact(tarnApiJsonScan *scan, const char *reference,
                                       int referenceLength, const char *reply, int length,
                                       char *errmsg);
