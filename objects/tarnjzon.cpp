// Compact (JZON) replies: a device that knows the document the reader already holds sends
// each object of the same shape as an array of its values, in the order of that
// document's keys.
#include "objects/tarnjson_document.h"

#include "core/tarnerror.h"
#include "objects/tarnapi_exception.h"

namespace {

[[noreturn]] void cannotConvert() {
    throw TarnAPI_Exception(TARN_IO_ERROR, "Unable to convert JZON struct");
}

} // namespace

int32_t TarnJSONObject::parseUsingReference(const TarnJSONObject *reference) {
    if (reference) {
        try {
            TarnJSONArray compact(text, start, limit);
            setNesting(compact, nestingLevel());
            compact.parseNode();
            expandCompact(*reference, compact);
            length = compact.length;
            return length;
        } catch (const TarnAPI_Exception &) {
            // Not the compact form of this reference (or not compact at all): read it as
            // an ordinary object below.
        }
    }
    return parseNode();
}

void TarnJSONObject::expandCompact(const TarnJSONObject &reference, const TarnJSONArray &compact) {
    if (&reference == this) {
        // Expanding into the reference itself would change its keys while they are read.
        const TarnJSONObject snapshot(reference);
        expandCompact(snapshot, compact);
        return;
    }
    // A reply with more values than the reference has keys is not of its shape (a newer
    // firmware, say); failing lets the caller fall back to the full document.
    if (compact.items.size() > reference.memberOrder.size()) cannotConvert();
    for (size_t i = 0; i < compact.items.size(); ++i) {
        const std::string &key = reference.memberOrder[i];
        auto found = reference.members.find(key);
        if (found == reference.members.end()) cannotConvert();
        const TarnJSONContent &refNode = *found->second;
        const TarnJSONContent &item = *compact.items[i];
        if (item.type == refNode.type) {
            // An array facing an array is taken as it is; its elements are not expanded.
            addMember(key, copyOf(item));
        } else if (item.type == JSON_ARRAY && refNode.type == JSON_OBJECT) {
            auto expanded = std::make_unique<TarnJSONObject>(item.text, item.start, item.limit);
            expanded->expandCompact(static_cast<const TarnJSONObject &>(refNode),
                                    static_cast<const TarnJSONArray &>(item));
            expanded->length = item.length;
            addMember(key, std::move(expanded));
        } else {
            cannotConvert();
        }
    }
}
