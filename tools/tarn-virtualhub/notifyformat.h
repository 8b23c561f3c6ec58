// The lines of the hub's notification stream, as the clients decode them: short lines that
// name a device and a function by two characters, long lines that name them by serial.
#pragma once

#include <cstdint>
#include <string>

namespace vhub {

// How value changes travel: as short text lines ("y"), as short packed binary lines ("u"),
// or as long lines naming the function ("5").
enum class ValueEncoding { Text, Packed, Long };

// Long lines may carry at most this much text after their five leading bytes.
constexpr size_t kLongLineTextMax = 68;

std::string streamMarkerLine();
std::string positionLine(uint32_t position);
std::string longLine(char type, const std::string &text);

// A value change of the function with index functionIndex on the hub's device deviceIndex.
// Values the chosen short form cannot carry whole go out as a long line instead.
std::string valueLine(ValueEncoding encoding, int deviceIndex, int functionIndex,
                      const std::string &serial, const std::string &functionId,
                      const std::string &value);
std::string shortTextValueLine(int deviceIndex, int functionIndex, const std::string &value);
// Empty when the value has no packed form (not a number, or text longer than five bytes).
std::string packedValueLine(int deviceIndex, int functionIndex, const std::string &value);

// Short lines without payload: "s" (configuration changed), "w" (new log lines).
std::string shortEventLine(char type, int deviceIndex);

} // namespace vhub
