/*
 * Keeps its own copy of the text; what() points into it and is valid only while the exception
 * lives.
 */
#include "objects/tarnapi_exception.h"

#include <utility>

TarnAPI_Exception::TarnAPI_Exception(int32_t code, std::string text)
    : errorCode(code), message(std::move(text)) {}

const char *TarnAPI_Exception::what() const noexcept {
    return message.c_str();
}
