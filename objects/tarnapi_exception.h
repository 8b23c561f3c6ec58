// The object layer's exception: a message and a result code of core/tarnerror.h.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class TarnAPI_Exception : public std::exception {
  public:
    TarnAPI_Exception(int32_t code, std::string text);

    const char *what() const noexcept override;

    int32_t errorCode;

  private:
    std::string message;
};
