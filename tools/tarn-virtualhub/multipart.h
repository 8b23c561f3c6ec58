// The parts of a multipart/form-data upload: each part's name (the target of the upload)
// and its content.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vhub {

struct UploadPart {
    std::string name;
    std::string content;
};

// False when the body is not a well-formed multipart body with that boundary.
bool parseMultipart(const std::string &body, const std::string &boundary,
                    std::vector<UploadPart> &parts);

} // namespace vhub
