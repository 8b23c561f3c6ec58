/*
 * Turns result codes into fixed texts and writes these, or a caller's own text, to an error
 * buffer, handing the code back so that a caller can format and return in one statement.
 */
#include "core/tarnerror.h"

#include <stdio.h>
#include <string.h>

const char *tarnErrorText(tarnErrorCode code) {
    // Indexed by the negated code, so the order must match the header: TARN_TIMEOUT, -7, picks
    // entry 7, "Timeout".
    static const char *const texts[] = {
        "Success",
        "API not initialized",
        "Invalid argument",
        "Not supported",
        "Device not found",
        "Version mismatch",
        "Device busy",
        "Timeout",
        "I/O error",
        "No more data",
        "Resource exhausted",
        "Double access to the same device",
        "Unauthorized access",
        "Real-time clock has not been initialized",
        "File is not found",
    };
    if (code <= 0 && -code < (int)(sizeof texts / sizeof texts[0])) return texts[-code];
    return "Unknown error";
}

tarnErrorCode tarnFormatError(tarnErrorCode code, char *errmsg, const char *text, const char *tag,
                              int line) {
    if (!errmsg) return code;
    if (!text) text = tarnErrorText(code);
    if (tag)
        snprintf(errmsg, TARN_ERRMSG_SIZE, "%s (%s:%d)", text, tag, line);
    else
        snprintf(errmsg, TARN_ERRMSG_SIZE, "%s", text);
    return code;
}
