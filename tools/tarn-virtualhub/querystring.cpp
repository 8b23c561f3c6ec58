/*
 * Splits a request target at the first question mark into a path and decoded parameters. The query
 * is cut at & and = before the percent-encoding is undone, so an encoded separator stays part of
 * its value: "/a?x=1%262&y" gives x = "1&2" and y = "".
 */
#include "querystring.h"

#include <cctype>

namespace vhub {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::string percentDecode(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An incomplete or invalid escape is copied as it stands: "%41" becomes "A", while "%4"
        // and "%zz" stay unchanged. A plus sign is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += (char)(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The first match wins when a name is repeated. The pointer refers into params, so it is valid
// only while this Target lives unchanged.
const std::string *Target::param(const std::string &name) const {
    for (const auto &p : params)
        if (p.first == name) return &p.second;
    return nullptr;
}

Target splitTarget(const std::string &target) {
    Target t;
    size_t q = target.find('?');
    t.path = target.substr(0, q);
    if (q == std::string::npos) return t;
    std::string query = target.substr(q + 1);
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos) end = query.size();
        std::string piece = query.substr(pos, end - pos);
        pos = end + 1;
        if (piece.empty() || piece == ".") continue;
        // Only the first = separates, so "a=b=c" gives the value "b=c".
        size_t eq = piece.find('=');
        if (eq == std::string::npos)
            t.params.emplace_back(percentDecode(piece), "");
        else
            t.params.emplace_back(percentDecode(piece.substr(0, eq)),
                                  percentDecode(piece.substr(eq + 1)));
    }
    return t;
}

} // namespace vhub
