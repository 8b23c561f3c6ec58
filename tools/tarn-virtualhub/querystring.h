// Request targets: the path, and the query parameters with their percent-encoding undone.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vhub {

std::string percentDecode(const std::string &text);

struct Target {
    std::string path;
    // In order of appearance; the library's keep-alive marker "." is left out.
    std::vector<std::pair<std::string, std::string>> params;
    const std::string *param(const std::string &name) const;
};

Target splitTarget(const std::string &target);

} // namespace vhub
