// Node construction, deep copies, error messages and the typed lookups.
#include "objects/tarnjson_document.h"

#include "core/tarnerror.h"
#include "objects/tarnapi_exception.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Makes the one copy of the caller's text that a node then holds through a shared pointer.
TarnJSONText shareText(const std::string &documentText) {
    return std::make_shared<const std::string>(documentText);
}

// Replaces a null pointer with an empty text, so that end() and errorWithContext() can dereference
// text without a check.
TarnJSONText orEmpty(TarnJSONText documentText) {
    return documentText ? std::move(documentText) : std::make_shared<const std::string>();
}

// A fraction too large for the target type saturates: the plain conversion of such a
// value is undefined, and a device can send any number of digits.
template <typename Int> Int truncateToward0(double real) {
    // NaN fails every comparison below and would reach the undefined conversion, so it is handled
    // first.
    if (std::isnan(real)) return 0;
    if (real <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    // The largest value of a 64-bit type is not a double; compare with the power of two
    // above it.
    if (real >= -static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(real);
}

} // namespace

TarnJSONContent::TarnJSONContent(TarnJSONType kind, TarnJSONText documentText, int32_t startAt,
                                 int32_t limitAt)
    : text(orEmpty(std::move(documentText))), start(startAt), limit(limitAt), type(kind) {}

TarnJSONContent::~TarnJSONContent() = default;

// Copies a node as its concrete class, chosen by the type tag. The casts rely on the tag matching
// the real class, which each constructor ensures by passing its own kind. A new kind needs a case
// here, or copying it ends in the exception below.
std::unique_ptr<TarnJSONContent> TarnJSONContent::copyOf(const TarnJSONContent &node) {
    switch (node.type) {
    case JSON_STRING:
        return std::make_unique<TarnJSONString>(static_cast<const TarnJSONString &>(node));
    case JSON_NUMBER:
        return std::make_unique<TarnJSONNumber>(static_cast<const TarnJSONNumber &>(node));
    case JSON_ARRAY:
        return std::make_unique<TarnJSONArray>(static_cast<const TarnJSONArray &>(node));
    case JSON_OBJECT:
        return std::make_unique<TarnJSONObject>(static_cast<const TarnJSONObject &>(node));
    }
    throw TarnAPI_Exception(TARN_IO_ERROR, "unknown JSON node kind");
}

// Adds up to ten characters of the document on either side of the position. With position 50 in a
// text of 200 and a limit of 200, the excerpt is characters 40 to 59.
std::string TarnJSONContent::errorWithContext(const std::string &message, int32_t position) const {
    const std::string &t = *text;
    if (t.empty()) return message;
    // The arithmetic is done in 64 bits so that adding 10 to a position near the 32-bit maximum
    // cannot overflow.
    const int64_t size = static_cast<int64_t>(t.size());
    const int64_t at = std::clamp<int64_t>(position, 0, size);
    const int64_t from = std::max<int64_t>(0, at - 10);
    // The excerpt stops at the node's limit, but never before the position itself; otherwise a
    // limit in front of it could make the length negative.
    const int64_t to = std::max<int64_t>(at, std::min<int64_t>({limit, at + 10, size}));
    return message + " near " + t.substr(from, to - from);
}

void TarnJSONContent::fail(const char *message, int32_t position) const {
    throw TarnAPI_Exception(TARN_IO_ERROR, errorWithContext(message, position));
}

// Brings the limit into the bounds of the text: with 100 characters, a limit of 500 gives 100 and
// a negative one gives 0.
int32_t TarnJSONContent::end() const {
    const int64_t size = static_cast<int64_t>(text->size());
    return static_cast<int32_t>(std::clamp<int64_t>(limit, 0, size));
}

// A node whose nesting equals the maximum is already refused, so the deepest accepted level is one
// below it.
void TarnJSONContent::checkNesting(int32_t position) const {
    if (nesting >= kTarnJSONMaxNesting) fail("nesting too deep", position);
}

// In this and the other node classes, the constructor taking a plain string copies the whole
// document, while the one taking a TarnJSONText only takes over the shared pointer. Nodes within
// one document should use the latter.
TarnJSONString::TarnJSONString(const std::string &documentText, int32_t startAt, int32_t limitAt)
    : TarnJSONContent(JSON_STRING, shareText(documentText), startAt, limitAt) {}
TarnJSONString::TarnJSONString(TarnJSONText documentText, int32_t startAt, int32_t limitAt)
    : TarnJSONContent(JSON_STRING, std::move(documentText), startAt, limitAt) {}

TarnJSONNumber::TarnJSONNumber(const std::string &documentText, int32_t startAt, int32_t limitAt)
    : TarnJSONContent(JSON_NUMBER, shareText(documentText), startAt, limitAt) {}
TarnJSONNumber::TarnJSONNumber(TarnJSONText documentText, int32_t startAt, int32_t limitAt)
    : TarnJSONContent(JSON_NUMBER, std::move(documentText), startAt, limitAt) {}

// hasFraction tells which field holds the number. Fractions are cut toward zero, so 2.9 gives 2
// and -2.9 gives -2.
int32_t TarnJSONNumber::toInt() const {
    return hasFraction ? truncateToward0<int32_t>(realValue) : static_cast<int32_t>(integerValue);
}

int64_t TarnJSONNumber::toLong() const {
    // Whole numbers bypass the double, which could not represent every value above 2^53 exactly.
    return hasFraction ? truncateToward0<int64_t>(realValue) : integerValue;
}

double TarnJSONNumber::toDouble() const {
    return hasFraction ? realValue : static_cast<double>(integerValue);
}

TarnJSONArray::TarnJSONArray(const std::string &documentText, int32_t startAt, int32_t limitAt)
    : TarnJSONContent(JSON_ARRAY, shareText(documentText), startAt, limitAt) {}
TarnJSONArray::TarnJSONArray(TarnJSONText documentText, int32_t startAt, int32_t limitAt)
    : TarnJSONContent(JSON_ARRAY, std::move(documentText), startAt, limitAt) {}

// The items are owned through unique pointers, so each one is cloned with copyOf(), which recurses
// into nested arrays and objects.
TarnJSONArray::TarnJSONArray(const TarnJSONArray &other) : TarnJSONContent(other) {
    items.reserve(other.items.size());
    for (const auto &item : other.items) items.push_back(copyOf(*item));
}

TarnJSONObject::TarnJSONObject(const std::string &documentText, int32_t startAt, int32_t limitAt)
    : TarnJSONContent(JSON_OBJECT, shareText(documentText), startAt, limitAt) {}
TarnJSONObject::TarnJSONObject(TarnJSONText documentText, int32_t startAt, int32_t limitAt)
    : TarnJSONContent(JSON_OBJECT, std::move(documentText), startAt, limitAt) {}

// Walks memberOrder rather than the map so that the copy keeps the order of insertion; addMember()
// rebuilds both containers together.
TarnJSONObject::TarnJSONObject(const TarnJSONObject &other) : TarnJSONContent(other) {
    for (const std::string &key : other.memberOrder) {
        auto found = other.members.find(key);
        if (found != other.members.end()) addMember(key, copyOf(*found->second));
    }
}

// Takes ownership of the node. A repeated key replaces the value but keeps its first place: adding
// a=1, b=2, a=3 leaves the order a, b with a=3. Each key thus stands once in memberOrder.
// Replacing destroys the old node, and references obtained to it earlier become invalid.
void TarnJSONObject::addMember(const std::string &key, std::unique_ptr<TarnJSONContent> node) {
    auto found = members.find(key);
    if (found != members.end()) {
        found->second = std::move(node);
        return;
    }
    members.emplace(key, std::move(node));
    memberOrder.push_back(key);
}

bool TarnJSONObject::hasMember(const std::string &key) const {
    return members.count(key) != 0;
}

// Throws when the key is absent, so optional members need hasMember() first. The reference points
// to a node this object owns and must not outlive it.
const TarnJSONContent &TarnJSONObject::getMember(const std::string &key) const {
    auto found = members.find(key);
    if (found == members.end())
        throw TarnAPI_Exception(TARN_IO_ERROR, "no JSON member named " + key);
    return *found->second;
}

// The kind check is what makes the static_cast in each typed getter below valid.
const TarnJSONContent &TarnJSONObject::memberOfType(const std::string &key,
                                                    TarnJSONType kind) const {
    // Indexed by the numeric value of TarnJSONType, so the order of the names must follow the
    // order of that enumeration.
    static const char *const kindNames[] = {"a string", "a number", "an array", "an object"};
    const TarnJSONContent &member = getMember(key);
    if (member.type != kind)
        throw TarnAPI_Exception(TARN_IO_ERROR, "JSON member " + key + " is not " + kindNames[kind]);
    return member;
}

// Returns a reference into the member node, not a copy; a caller that outlives this object has to
// copy the text.
const std::string &TarnJSONObject::getStringMember(const std::string &key) const {
    return static_cast<const TarnJSONString &>(memberOfType(key, JSON_STRING)).value;
}

// A number sent as a string, such as "12" in quotes, is refused with an exception, not converted.
// Conversion of fractions follows toInt().
int32_t TarnJSONObject::getIntMember(const std::string &key) const {
    return static_cast<const TarnJSONNumber &>(memberOfType(key, JSON_NUMBER)).toInt();
}

int64_t TarnJSONObject::getLongMember(const std::string &key) const {
    return static_cast<const TarnJSONNumber &>(memberOfType(key, JSON_NUMBER)).toLong();
}

double TarnJSONObject::getDoubleMember(const std::string &key) const {
    return static_cast<const TarnJSONNumber &>(memberOfType(key, JSON_NUMBER)).toDouble();
}

const TarnJSONObject &TarnJSONObject::getObjectMember(const std::string &key) const {
    return static_cast<const TarnJSONObject &>(memberOfType(key, JSON_OBJECT));
}

const TarnJSONArray &TarnJSONObject::getArrayMember(const std::string &key) const {
    return static_cast<const TarnJSONArray &>(memberOfType(key, JSON_ARRAY));
}
