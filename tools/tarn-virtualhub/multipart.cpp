/*
 * Splits an upload body into named parts by finding the boundary, reading the headers up to the
 * blank line and taking all bytes before the next delimiter as content. Parts are appended as they
 * are found, so a false return can leave earlier ones in the vector.
 */
#include "multipart.h"

#include <cctype>

namespace vhub {

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// The name="..." parameter of a Content-Disposition header.
bool dispositionName(const std::string &headers, std::string &name) {
    size_t pos = 0;
    while (pos < headers.size()) {
        size_t end = headers.find("\r\n", pos);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(pos, end - pos);
        pos = end + 2;
        // The header name is matched in any case, while the parameter is read from the original
        // line and keeps its own.
        if (lower(line).compare(0, 20, "content-disposition:") != 0) continue;
        // The leading space or semicolon keeps filename=" from matching; both patterns are 7
        // characters long.
        size_t n = line.find(" name=\"");
        if (n == std::string::npos) n = line.find(";name=\"");
        if (n == std::string::npos) return false;
        size_t start = n + 7, close = line.find('"', start);
        if (close == std::string::npos) return false;
        name = line.substr(start, close - start);
        return true;
    }
    return false;
}

} // namespace

bool parseMultipart(const std::string &body, const std::string &boundary,
                    std::vector<UploadPart> &parts) {
    if (boundary.empty()) return false;
    const std::string delimiter = "--" + boundary;
    size_t pos = body.find(delimiter);
    if (pos == std::string::npos) return false;
    while (true) {
        pos += delimiter.size();
        // Two dashes after the delimiter close the body, which must have held at least one part.
        if (body.compare(pos, 2, "--") == 0) return !parts.empty();
        if (body.compare(pos, 2, "\r\n") != 0) return false;
        pos += 2;
        size_t headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string::npos) return false;
        UploadPart part;
        if (!dispositionName(body.substr(pos, headersEnd - pos), part.name)) return false;
        size_t contentStart = headersEnd + 4;
        size_t next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string::npos) return false;
        part.content = body.substr(contentStart, next - contentStart);
        parts.push_back(std::move(part));
        // Skips only the line break, since the loop expects pos on the delimiter.
        pos = next + 2;
    }
}

} // namespace vhub
