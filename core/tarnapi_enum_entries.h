// The device and function entries that the api.json decoders build, and their registration
// in the directory.
#pragma once

#include "core/tarnapi_enum.h"

#define TARN_NETWORK_URL_SIZE 256

typedef struct tarnApiDevice {
    tarnStrRef serial; // TARN_INVALID_REF until met
    int logicalName;   // -1 until met
    int productName;   // -1 until met
    int productId;
    int beacon;
    int index; // the hub's own number for the device; 255 = none
    char networkUrl[TARN_NETWORK_URL_SIZE];
    int hasUrl;
} tarnApiDevice;

typedef struct tarnApiFunction {
    tarnStrRef className;
    tarnStrRef serial;     // TARN_INVALID_REF until met
    tarnStrRef functionId; // TARN_INVALID_REF until met
    int logicalName;       // -1 until met
    int baseType;
    int index;
    char value[TARN_YP_VALUE_SIZE + 1];
} tarnApiFunction;

void tarnApiDeviceStart(tarnApiDevice *device);
void tarnApiFunctionStart(tarnApiFunction *function, tarnStrRef className);

// Decimal integer of a number or string token; 0 when it holds none.
int tarnApiInteger(const char *text);
// Interns a text of the document; -1 when the dictionary is full.
int tarnApiIntern(const char *text);
// "serial.functionId"; a text without "." leaves both absent.
void tarnApiSetHardwareId(tarnApiFunction *function, const char *hardwareId);
void tarnApiSetValue(tarnApiFunction *function, const char *value);

// Stores one member of an entry. Members are numbered in their canonical order
// (serialNumber, logicalName, productName, productId, networkUrl, beacon, index for a device;
// baseType, hardwareId, logicalName, advertisedValue, index for a function), which is also
// their position in the compact form; other numbers are members a later firmware may add.
// The text is at most TARN_NETWORK_URL_SIZE bytes with its terminator.
void tarnApiDeviceSetMember(tarnApiDevice *device, int member, const char *text);
void tarnApiFunctionSetMember(tarnApiFunction *function, int member, const char *text);

// Enters a device met in the reply: an arrival, or an update of one the hub had before.
void tarnApiJsonRegisterDevice(tarnApiJsonScan *scan, const tarnApiDevice *device);
void tarnApiJsonRegisterFunction(tarnApiJsonScan *scan, const tarnApiFunction *function);
