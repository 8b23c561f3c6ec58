// The string dictionary and the device directory built in it.
//
// Every name the core handles (serial numbers, logical and product names, function ids,
// class names, host names) and every URL record is interned once in a fixed table of 8192
// entries of 32 bytes and passed around as a 16-bit tarnStrRef. The same table is a pool of
// 16-byte blocks from which the directory is made: the white pages (one entry per known
// device) and the yellow pages (one list of functions per function class).
//
// Locks, outermost first: white pages, yellow pages, blocks, dictionary (see
// core/tarncontext.h for where they sit among the context's). Every operation here may be
// called from any thread once the core is started. Without a started core the lookups answer
// "absent" and the registrations fail.
#pragma once

#include "core/tarnapi.h"

#include <stdint.h>

#define TARN_DICT_ENTRIES 8192
#define TARN_DICT_KEY_SIZE 28
#define TARN_DICT_BUCKETS 256

// Texts interned at start-up, always found at these references.
#define TARN_REF_EMPTY 255
#define TARN_REF_MODULE_CLASS 32 // "Module"
#define TARN_REF_MODULE_ID 163   // "module"
#define TARN_REF_HUBPORT 214     // "HubPort"
#define TARN_REF_SENSOR 1        // "Sensor"

// ---- life cycle (tarnapiStartAPI / tarnapiStopAPI) ----
// Empties the dictionary and the directory and interns the fixed texts. Returns 0, or -1 when
// the locks cannot be created.
int tarnHashInit(void);
// Destroys the directory's locks; the table itself stays allocated for the process.
void tarnHashShutdown(void);

// ---- dictionary ----
// The hash of a key padded with zeros to 28 bytes; its low 8 bits are the bucket.
uint16_t tarnDictHash(const void *text, int length);
// Interns length bytes of text (cut to 28; length < 0 measures a terminated text) and returns
// the reference. With testOnly it only looks the text up. TARN_INVALID_REF when absent, and
// when the table is full (logged as an assertion; nothing is written then).
tarnStrRef tarnDictPut(const char *text, int length, int testOnly);
// Copies min(size, 28) key bytes out; the caller terminates.
void tarnDictCopy(tarnStrRef ref, char *buffer, int size);
// Copies the key as a terminated text of at most size - 1 characters; returns its length, or
// -1 (buffer emptied) for an invalid reference.
int tarnDictText(tarnStrRef ref, char *buffer, int size);
// The 28 key bytes, or null for a reference that names no entry.
const uint8_t *tarnDictRaw(tarnStrRef ref);
// Entries handed out so far, the 256 bucket heads included.
int tarnDictEntriesUsed(void);

// ---- white pages ----
// tarnWpRegister result bits; a new device gives both. A negative result means the device
// could not be entered (directory full).
#define TARN_WP_NAME_CHANGED 1
#define TARN_WP_BEACON_CHANGED 2

// logicalName and productName TARN_INVALID_REF (or -1) leave the stored ones; productId 0
// leaves it; beacon -1 = unknown, otherwise the new state.
int tarnWpRegister(tarnStrRef serial, int logicalName, int productName, int productId,
                   tarnUrlRef url, int beacon);
// Marks the device, raises the removal callback and deletes the device once no other marking
// is in progress (the callback may mark devices itself).
void tarnWpMarkForRemoval(tarnStrRef serial);
int tarnWpDeviceIndex(tarnStrRef serial);
// Serial reference of the device named by a serial or a logical name, or -1. A logical name
// shared by several devices names the one registered last.
int tarnWpResolve(tarnStrRef serialOrLogicalName);
tarnUrlRef tarnWpDeviceUrl(tarnStrRef serial);
// Serials of the devices below the same host, domain and port as hubUrl; returns how many
// there are, writing at most TARN_WP_LIST_MAX.
#define TARN_WP_LIST_MAX 128
int tarnWpListByHub(tarnUrlRef hubUrl, tarnStrRef *out);
// The path of the device below its root device and the root's serial (TARN_SERIAL_SIZE bytes;
// may be null). *needed counts the path and its terminator; the path is written as far as it
// fits. 0, or -1 when the device or its root is unknown.
int tarnWpDevicePath(tarnStrRef serial, char *rootSerial, char *path, int pathSize, int *needed);

typedef struct tarnWpFields {
    int deviceIndex;
    tarnStrRef logicalName;
    tarnStrRef productName;
    uint16_t productId;
    tarnUrlRef url;
    int beacon;
    int markedForRemoval;
} tarnWpFields;
// 0 and the device's fields, or -1 when the device is unknown.
int tarnWpGet(tarnStrRef serial, tarnWpFields *out);

// ---- yellow pages ----
// Function information byte: low 4 bits the function index (15 unknown), bits 4-6 the value
// encoding announced by notifications.
#define TARN_FUNINFO_INDEX_MASK 0x0F
#define TARN_FUNINDEX_UNKNOWN 15
#define TARN_YP_VALUE_SIZE 6

// logicalName TARN_INVALID_REF (or -1) leaves it; baseType 1 marks a sensor, -1 unknown;
// functionIndex above 15 (or -1) keeps the stored index; advertisedValue points at 6 bytes
// or is null. Returns 1 when anything changed, 0 when not, negative when the directory is
// full.
int tarnYpRegister(tarnStrRef className, tarnStrRef serial, tarnStrRef functionId, int logicalName,
                   int baseType, int functionIndex, const char *advertisedValue);
// Updates the value (6 bytes) and function information of function (functionInfo & 15) of a
// device index; value null only looks the function up. *descriptorOut receives the
// function's descriptor, or -1 when it is unknown. Returns 1 when anything changed.
int tarnYpSetValueByIndex(int deviceIndex, int functionInfo, const char *value,
                          tarnFunctionDescriptor *descriptorOut);
// A function by class and name ("device.function", a function's logical name, or a device
// name for the class's own function). -1 when not found, -2 when the class is unknown.
// "Function" stands for every class and "Sensor" for every sensor.
tarnFunctionDescriptor tarnYpResolve(const char *className, const char *name);
// Descriptors of a class (null or "Function": every class but "Module"), optionally of one
// device only (serialFilter < 0: every device), after the descriptor previous (0: from the
// first). bufferSize is in bytes; *neededSize receives 4 bytes per match. Returns the number
// written.
int tarnYpList(const char *className, int serialFilter, tarnFunctionDescriptor previous,
               tarnFunctionDescriptor *buffer, int bufferSize, int *neededSize);
// Outputs may be null: serial, functionId, baseClass and logicalName take TARN_NAME_SIZE
// bytes, value TARN_VALUE_SIZE. 0, or -1 (value emptied) when the function is unknown.
int tarnYpDescribe(tarnFunctionDescriptor function, char *serial, char *functionId, char *baseClass,
                   char *logicalName, char *value);
// The class of a function id: first letter upper-case, trailing digits removed
// ("anButton3" gives "AnButton"). Returns the length written.
int tarnFunctionIdToClass(const char *functionId, char *className, int size);
