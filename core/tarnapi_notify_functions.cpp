// Function updates reported by the notification stream and the USB path.
#include "core/tarnapi_notify.h"

#include "core/tarncontext.h"
#include "core/tarnapi_notify_values.h"
#include "core/tarnhash.h"

#include <string.h>

// A class name is derived from at most this many characters of the function id.
#define CLASS_SOURCE_MAX 18

// Serial in the low 16 bits, function in the high ones: serial 5 and function 3 give 0x00030005.
static tarnFunctionDescriptor descriptorOf(tarnStrRef serial, tarnStrRef functionId) {
    return (tarnFunctionDescriptor)((uint32_t)serial | (uint32_t)functionId << 16);
}

// The class is not passed in but derived from the function id; an id that gives none, or a text
// that gets no reference, ends the call before the directory is touched.
void tarnNotifyFunctionByName(const char *serial, const char *functionId, const char *logicalName,
                              int baseType, int functionIndex, const char *rawValue) {
    if (!tarnContextGet() || !serial || !functionId) return;
    char className[CLASS_SOURCE_MAX + 1];
    if (tarnFunctionIdToClass(functionId, className, sizeof className) <= 0) return;
    tarnStrRef classRef = tarnDictPut(className, -1, 0);
    tarnStrRef serialRef = tarnDictPut(serial, -1, 0);
    tarnStrRef functionRef = tarnDictPut(functionId, -1, 0);
    int nameRef = logicalName ? tarnDictPut(logicalName, -1, 0) : -1;
    if (classRef == TARN_INVALID_REF || serialRef == TARN_INVALID_REF ||
        functionRef == TARN_INVALID_REF)
        return;

    // The directory compares all six value bytes: pad a shorter value with zeros.
    char value[TARN_YP_VALUE_SIZE] = {};
    for (size_t i = 0; rawValue && i < sizeof value && rawValue[i]; i++) value[i] = rawValue[i];
    int changed = tarnYpRegister(classRef, serialRef, functionRef, nameRef, baseType, functionIndex,
                                 rawValue ? value : nullptr);
    // The callback gets the caller's full text, not the padded copy, and null when something other
    // than the value changed.
    if (changed > 0) tarnCallFunctionValue(descriptorOf(serialRef, functionRef), rawValue);
}

void tarnNotifyFunctionByIndex(int deviceIndex, int functionInfo, const uint8_t *value,
                               int length) {
    if (!tarnContextGet() || !value) return;
    char stored[TARN_YP_VALUE_SIZE] = {};
    // The length is clamped at both ends: a negative one copies nothing, and 9 bytes are cut to
    // the 6 the directory keeps.
    memcpy(stored, value,
           (size_t)(length < TARN_YP_VALUE_SIZE ? (length > 0 ? length : 0) : TARN_YP_VALUE_SIZE));
    tarnFunctionDescriptor function = -1;
    // An unchanged value or an unknown function stops here, so repeated reports cause no callback.
    if (tarnYpSetValueByIndex(deviceIndex, functionInfo, stored, &function) <= 0 || function < 0)
        return;
    char text[TARN_NOTIFY_TEXT_SIZE];
    // Rendered from the caller's bytes, since the stored copy may have been cut.
    tarnRenderValue(functionInfo, value, length, text);
    tarnCallFunctionValue(function, text);
}
