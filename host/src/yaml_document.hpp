// A YAML document read from yaml-cpp's event parser into one flat arena: nodes (kind, mark, tag,
// text, children by index), their child lists and their texts in three arrays, instead of
// YAML::Load's tree of a heap node per value.  A model of 20,000 blocks is 200,000 values.
//
// It reads what YAML::Load reads, the same way: the first document only (where a second one
// starts is kept, for the reader to refuse it); tags as the parser
// gives them ("!" for a quoted or block scalar, "?" for a plain one); the null spellings as
// null nodes; a map keeps every pair, a repeated key too; an alias is the anchored node
// itself, shared, never copied (so a walk meets it, and counts it, at every use), and its mark
// is the anchor's.  An empty stream is a null root with no mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace halhost {

class YamlDocument;
struct YamlPair;

// A node of a YamlDocument, or none (what a lookup gives for a key not there).  Cheap to copy;
// valid while its document lives.
class YamlNode {
public:
    YamlNode() = default;

    explicit operator bool() const { return doc_ != nullptr; }
    bool IsNull() const;
    bool IsScalar() const;
    bool IsSequence() const;
    bool IsMap() const;
    std::string_view Scalar() const;  // empty unless a scalar
    std::string_view Tag() const;
    int line() const;    // 1-based; 0 when unknown
    int column() const;  // 1-based
    size_t size() const;  // pairs of a map, items of a sequence, else 0

    // The value of the first pair whose key is the scalar `key`; none when there is no such
    // pair or this is not a map.
    YamlNode operator[](std::string_view key) const;

    template <class Item>
    class Range;
    // A map's pairs, a sequence's items, in document order; empty for anything else.
    Range<YamlPair> pairs() const;
    Range<YamlNode> items() const;

private:
    friend class YamlDocument;
    YamlNode(const YamlDocument* doc, uint32_t index) : doc_(doc), index_(index) {}
    YamlNode child(size_t i) const;

    const YamlDocument* doc_ = nullptr;
    uint32_t index_ = 0;
};

class YamlDocument {
public:
    // Reads the first document of `text`.  Throws YAML::ParserException (with its mark) for
    // text that is not YAML, as YAML::Load does.
    static YamlDocument read(std::string_view text);

    YamlNode root() const { return YamlNode(this, root_); }
    // Where a second document of the text starts (1-based line and column of its '---'); 0 when
    // the text holds one document or none.
    int secondDocumentLine() const { return secondLine_; }
    int secondDocumentColumn() const { return secondColumn_; }

    YamlDocument(YamlDocument&&) = default;
    YamlDocument& operator=(YamlDocument&&) = default;
    YamlDocument(const YamlDocument&) = delete;
    YamlDocument& operator=(const YamlDocument&) = delete;

private:
    friend class YamlNode;
    friend class YamlBuilder;
    enum class Kind : uint8_t { kNull, kScalar, kSequence, kMap };
    struct Entry {
        Kind kind = Kind::kNull;
        int32_t line = 0;  // 1-based; 0 when unknown
        int32_t column = 0;
        uint32_t tag = 0;  // offset in texts_
        uint32_t tagSize = 0;
        uint32_t text = 0;  // scalar: offset in texts_; map, sequence: first child in children_
        uint32_t size = 0;  // scalar: bytes; sequence: items; map: keys and values, alternating
    };
    YamlDocument() = default;

    std::vector<Entry> nodes_;
    std::vector<uint32_t> children_;
    std::string texts_;
    uint32_t root_ = 0;
    int secondLine_ = 0;
    int secondColumn_ = 0;
};

struct YamlPair {
    YamlNode first;   // the key
    YamlNode second;  // the value
};

template <class Item>
class YamlNode::Range {
public:
    class Iterator {
    public:
        Iterator(YamlNode node, size_t at) : node_(node), at_(at) {}
        Item operator*() const {
            if constexpr (std::is_same_v<Item, YamlPair>) {
                return YamlPair{node_.child(at_), node_.child(at_ + 1)};
            } else {
                return node_.child(at_);
            }
        }
        Iterator& operator++() {
            at_ += std::is_same_v<Item, YamlPair> ? 2 : 1;
            return *this;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        YamlNode node_;
        size_t at_;
    };
    Range(YamlNode node, size_t children) : node_(node), children_(children) {}
    Iterator begin() const { return Iterator(node_, 0); }
    Iterator end() const { return Iterator(node_, children_); }

private:
    YamlNode node_;
    size_t children_;
};

inline YamlNode::Range<YamlPair> YamlNode::pairs() const {
    return Range<YamlPair>(*this, IsMap() ? 2 * size() : 0);
}

inline YamlNode::Range<YamlNode> YamlNode::items() const { return Range<YamlNode>(*this, IsSequence() ? size() : 0); }

}  // namespace halhost
