// The document reader on arbitrary bytes: it must fail cleanly or build a tree whose copy
// and text forms are consistent, and it must never look past its limit.
#include "objects/tarnapi_exception.h"
#include "objects/tarnjson_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string readAs(TarnJSONContent &node) {
    try {
        node.parseNode();
    } catch (const TarnAPI_Exception &e) {
        return std::string("error: ") + e.what();
    }
    return node.toJsonText();
}

void walk(const TarnJSONContent &node) {
    node.toPlainText();
    if (node.type == JSON_OBJECT) {
        const auto &object = static_cast<const TarnJSONObject &>(node);
        if (object.members.size() != object.memberOrder.size()) abort();
        for (const std::string &key : object.memberOrder) {
            const TarnJSONContent &member = object.getMember(key);
            if (member.type == JSON_NUMBER) {
                object.getIntMember(key);
                object.getLongMember(key);
                object.getDoubleMember(key);
            }
            walk(member);
        }
    } else if (node.type == JSON_ARRAY) {
        for (const auto &item : static_cast<const TarnJSONArray &>(node).items) walk(*item);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int32_t whole = static_cast<int32_t>(size);

    TarnJSONObject document(text, 0, whole);
    const std::string result = readAs(document);
    if (result.rfind("error: ", 0) != 0) {
        walk(document);
        const TarnJSONObject copy(document);
        if (copy.toJsonText() != result) abort();
        if (copy.toPlainText() != document.toPlainText()) abort();
    }

    // Parsing up to a limit must give what parsing the text cut at that limit gives: any
    // byte read past the limit would show as a difference. (An empty text has no context
    // in its messages, hence a limit of at least one.)
    const int32_t limit = size ? 1 + static_cast<int32_t>(data[0] % size) : 0;
    if (limit > 0) {
        TarnJSONObject limited(text, 0, limit);
        TarnJSONObject cut(text.substr(0, limit), 0, limit);
        if (readAs(limited) != readAs(cut)) abort();
    }

    TarnJSONArray array(text, 0, whole);
    readAs(array);
    TarnJSONString string(text, 0, whole);
    readAs(string);
    TarnJSONNumber number(text, 0, whole);
    readAs(number);
    return 0;
}
