// Result codes of the core and the caller-owned error-message buffer.
#pragma once

typedef int tarnErrorCode;

#define TARN_SUCCESS 0
#define TARN_NOT_INITIALIZED (-1)
#define TARN_INVALID_ARGUMENT (-2)
#define TARN_NOT_SUPPORTED (-3)
#define TARN_DEVICE_NOT_FOUND (-4)
#define TARN_VERSION_MISMATCH (-5)
#define TARN_DEVICE_BUSY (-6)
#define TARN_TIMEOUT (-7)
#define TARN_IO_ERROR (-8)
#define TARN_NO_MORE_DATA (-9)
#define TARN_EXHAUSTED (-10)
#define TARN_DOUBLE_ACCESS (-11)
#define TARN_UNAUTHORIZED (-12)
#define TARN_RTC_NOT_READY (-13)
#define TARN_FILE_NOT_FOUND (-14)

// Every errmsg argument points at a buffer of this size, or is null.
#define TARN_ERRMSG_SIZE 256

// The standard text of a result code; "Unknown error" for any other negative value.
const char *tarnErrorText(tarnErrorCode code);

// Writes "text (tag:line)" into errmsg (the code's standard text when text is null, no
// suffix when tag is null), cut to 255 characters, and returns code unchanged.
tarnErrorCode tarnFormatError(tarnErrorCode code, char *errmsg, const char *text, const char *tag,
                              int line);
