// The command line arrives as UTF-16 units on Windows and as bytes elsewhere. Both are held
// as units so that matching is written once: a byte widens to the unit of the same value,
// and narrowing (the low 8 bits of each unit) gives the typed bytes back.
#pragma once

#include <filesystem>
#include <string>

namespace sonvane {

std::u16string widenBytes(const std::string &bytes);
std::string narrowUnits(const std::u16string &units);

// A native path as units: UTF-16 on Windows, the path's bytes elsewhere.
std::u16string pathUnits(const std::filesystem::path &path);

} // namespace sonvane
