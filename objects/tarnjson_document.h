// Device description documents (api.json) as a read-only tree of nodes: the parser of the
// narrow dialect devices speak, the two text forms, typed lookups and the rebuilding of a
// compact (JZON) reply from a previously read document.
//
// Every failure throws TarnAPI_Exception with TARN_IO_ERROR.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum TarnJSONType { JSON_STRING = 0, JSON_NUMBER = 1, JSON_ARRAY = 2, JSON_OBJECT = 3 };

// The document text. All nodes read from one document share it instead of each holding a
// copy, which keeps a large document linear in memory; nothing ever changes it.
using TarnJSONText = std::shared_ptr<const std::string>;

// Arrays and objects nest at most this deep; a deeper document is a parse error. Device
// descriptions nest four or five levels, and the limit keeps hostile input from
// exhausting the stack of the thread that parses it.
constexpr int kTarnJSONMaxNesting = 64;

class TarnJSONContent {
  public:
    virtual ~TarnJSONContent();
    // Parses the node from start, never looking at or past limit (nor past the text), sets
    // length and returns it.
    virtual int32_t parseNode() = 0;
    virtual std::string toJsonText() const = 0;
    virtual std::string toPlainText() const = 0;

    // A deep copy of any node, made by its own kind.
    static std::unique_ptr<TarnJSONContent> copyOf(const TarnJSONContent &node);

    // Arrays and objects around this node in the document it was read from.
    int nestingLevel() const { return nesting; }

    TarnJSONText text;
    int32_t start;
    int32_t length = 0;
    int32_t limit;
    TarnJSONType type;

  protected:
    TarnJSONContent(TarnJSONType kind, TarnJSONText documentText, int32_t startAt, int32_t limitAt);
    TarnJSONContent(const TarnJSONContent &other) = default;
    TarnJSONContent &operator=(const TarnJSONContent &) = delete;

    // The message followed by up to ten bytes of context on each side of position.
    std::string errorWithContext(const std::string &message, int32_t position) const;
    [[noreturn]] void fail(const char *message, int32_t position) const;

    // One past the last byte parsing may look at: limit, cut to the text.
    int32_t end() const;
    // Where parsing begins after whitespace; end() when start lies outside the text.
    int32_t firstByte() const;
    // Opens a child of the kind its first byte announces at position and parses it; null
    // when the byte starts no value.
    std::unique_ptr<TarnJSONContent> parseChild(int32_t position) const;
    void checkNesting(int32_t position) const;
    static void setNesting(TarnJSONContent &node, int level) { node.nesting = level; }

  private:
    int nesting = 0;
};

class TarnJSONString : public TarnJSONContent {
  public:
    TarnJSONString(const std::string &documentText, int32_t startAt, int32_t limitAt);
    TarnJSONString(TarnJSONText documentText, int32_t startAt, int32_t limitAt);
    TarnJSONString(const TarnJSONString &other) = default;

    int32_t parseNode() override;
    std::string toJsonText() const override;
    std::string toPlainText() const override;

    std::string value;
};

class TarnJSONNumber : public TarnJSONContent {
  public:
    TarnJSONNumber(const std::string &documentText, int32_t startAt, int32_t limitAt);
    TarnJSONNumber(TarnJSONText documentText, int32_t startAt, int32_t limitAt);
    TarnJSONNumber(const TarnJSONNumber &other) = default;

    int32_t parseNode() override;
    std::string toJsonText() const override;
    std::string toPlainText() const override;

    // The value as the typed lookups of TarnJSONObject give it: a fraction is truncated
    // toward zero (saturating at the type's range), a whole number is narrowed.
    int32_t toInt() const;
    int64_t toLong() const;
    double toDouble() const;

    int64_t integerValue = 0;
    double realValue = 0.0;
    bool hasFraction = false;
};

class TarnJSONArray : public TarnJSONContent {
  public:
    TarnJSONArray(const std::string &documentText, int32_t startAt, int32_t limitAt);
    TarnJSONArray(TarnJSONText documentText, int32_t startAt, int32_t limitAt);
    TarnJSONArray(const TarnJSONArray &other);

    int32_t parseNode() override;
    std::string toJsonText() const override;
    std::string toPlainText() const override;

    std::vector<std::unique_ptr<TarnJSONContent>> items;
};

class TarnJSONObject : public TarnJSONContent {
  public:
    TarnJSONObject(const std::string &documentText, int32_t startAt, int32_t limitAt);
    TarnJSONObject(TarnJSONText documentText, int32_t startAt, int32_t limitAt);
    TarnJSONObject(const TarnJSONObject &other);

    int32_t parseNode() override;
    std::string toJsonText() const override;
    std::string toPlainText() const override;

    // Reads the text as the compact form relative to reference when one is given and the
    // text fits it, otherwise as an ordinary object. Returns length.
    int32_t parseUsingReference(const TarnJSONObject *reference);
    // Fills this object from compact, taking the keys from reference in its order.
    void expandCompact(const TarnJSONObject &reference, const TarnJSONArray &compact);

    // Lookups of a missing key, and typed lookups of a member of another kind, throw.
    bool hasMember(const std::string &key) const;
    const TarnJSONContent &getMember(const std::string &key) const;
    const std::string &getStringMember(const std::string &key) const;
    int32_t getIntMember(const std::string &key) const;
    int64_t getLongMember(const std::string &key) const;
    double getDoubleMember(const std::string &key) const;
    const TarnJSONObject &getObjectMember(const std::string &key) const;
    const TarnJSONArray &getArrayMember(const std::string &key) const;

    std::map<std::string, std::unique_ptr<TarnJSONContent>> members;
    // A key met twice keeps its first place here and its last value in members.
    std::vector<std::string> memberOrder;

  private:
    void addMember(const std::string &key, std::unique_ptr<TarnJSONContent> node);
    const TarnJSONContent &memberOfType(const std::string &key, TarnJSONType kind) const;
};
