#include "yaml_document.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <istream>
#include <limits>
#include <streambuf>

namespace halhost {

bool YamlNode::IsNull() const { return doc_ && doc_->nodes_[index_].kind == YamlDocument::Kind::kNull; }
bool YamlNode::IsScalar() const { return doc_ && doc_->nodes_[index_].kind == YamlDocument::Kind::kScalar; }
bool YamlNode::IsSequence() const { return doc_ && doc_->nodes_[index_].kind == YamlDocument::Kind::kSequence; }
bool YamlNode::IsMap() const { return doc_ && doc_->nodes_[index_].kind == YamlDocument::Kind::kMap; }

std::string_view YamlNode::Scalar() const {
    if (!IsScalar()) return {};
    const auto& e = doc_->nodes_[index_];
    return std::string_view(doc_->texts_).substr(e.text, e.size);
}

std::string_view YamlNode::Tag() const {
    if (!doc_) return {};
    const auto& e = doc_->nodes_[index_];
    return std::string_view(doc_->texts_).substr(e.tag, e.tagSize);
}

int YamlNode::line() const { return doc_ ? doc_->nodes_[index_].line : 0; }
int YamlNode::column() const { return doc_ ? doc_->nodes_[index_].column : 0; }

size_t YamlNode::size() const {
    if (IsSequence()) return doc_->nodes_[index_].size;
    if (IsMap()) return doc_->nodes_[index_].size / 2;
    return 0;
}

YamlNode YamlNode::child(size_t i) const { return YamlNode(doc_, doc_->children_[doc_->nodes_[index_].text + i]); }

YamlNode YamlNode::operator[](std::string_view key) const {
    for (const YamlPair& pair : pairs()) {
        if (pair.first.IsScalar() && pair.first.Scalar() == key) return pair.second;
    }
    return {};
}

namespace {

// The text, read in place: the parser takes an istream.
class TextBuffer : public std::streambuf {
public:
    explicit TextBuffer(std::string_view text) {
        char* begin = const_cast<char*>(text.data());  // only read: no put area, putback compares
        setg(begin, begin, begin + text.size());
    }
};

}  // namespace

// Builds the arena from the parser's events.  The children of the containers still open sit
// on one stack (`open_`), each container's from the offset it started at; when it ends they
// move, contiguous, to the document's child list.
class YamlBuilder final : public YAML::EventHandler {
public:
    explicit YamlBuilder(YamlDocument& doc) : doc_(doc) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        place(add(YamlDocument::Kind::kNull, mark, {}, anchor));
    }

    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
        // The parser refuses an alias to an anchor not yet seen.
        if (anchor >= anchors_.size() || anchors_[anchor] == kNone) {
            throw YAML::ParserException(YAML::Mark::null_mark(), "the referenced anchor is not defined");
        }
        place(anchors_[anchor]);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        const uint32_t node = add(YamlDocument::Kind::kScalar, mark, tag, anchor);
        YamlDocument::Entry& e = doc_.nodes_[node];
        e.text = offsetOf(doc_.texts_.size());
        e.size = offsetOf(value.size());
        doc_.texts_ += value;
        place(node);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        start(add(YamlDocument::Kind::kSequence, mark, tag, anchor));
    }
    void OnSequenceEnd() override { end(); }

    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        start(add(YamlDocument::Kind::kMap, mark, tag, anchor));
    }
    void OnMapEnd() override { end(); }

    bool empty() const { return doc_.nodes_.empty(); }

private:
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

    // The arena's offsets are 32 bits: more than a model file may hold (its size is limited
    // far below 4 GiB), but an alias-heavy text is checked, not trusted.
    static uint32_t offsetOf(size_t n) {
        if (n >= kNone) throw YAML::ParserException(YAML::Mark::null_mark(), "the document is too large");
        return static_cast<uint32_t>(n);
    }

    uint32_t add(YamlDocument::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
        const uint32_t node = offsetOf(doc_.nodes_.size());
        YamlDocument::Entry e;
        e.kind = kind;
        if (mark.line >= 0) {
            e.line = mark.line + 1;
            e.column = mark.column + 1;
        }
        e.tagSize = offsetOf(tag.size());
        if (tag == "?" || tag == "!") {
            e.tag = tag == "?" ? 0 : 1;  // the texts start with both
        } else {
            e.tag = offsetOf(doc_.texts_.size());
            doc_.texts_ += tag;
        }
        doc_.nodes_.push_back(e);
        if (anchor != YAML::NullAnchor) {
            if (anchor >= anchors_.size()) anchors_.resize(anchor + 1, kNone);
            anchors_[anchor] = node;  // from here on: an alias inside the node refers to it too
        }
        return node;
    }

    // A finished node becomes the next child of the container open innermost, or the root.
    void place(uint32_t node) {
        if (starts_.empty()) {
            doc_.root_ = node;
        } else {
            open_.push_back(node);
        }
    }

    void start(uint32_t node) {
        place(node);
        starts_.push_back({node, open_.size()});
    }

    void end() {
        const auto [node, from] = starts_.back();
        starts_.pop_back();
        YamlDocument::Entry& e = doc_.nodes_[node];
        e.text = offsetOf(doc_.children_.size());
        e.size = offsetOf(open_.size() - from);
        doc_.children_.insert(doc_.children_.end(), open_.begin() + static_cast<std::ptrdiff_t>(from), open_.end());
        open_.resize(from);
    }

    YamlDocument& doc_;
    std::vector<uint32_t> anchors_;  // anchor id -> node
    struct Start {
        uint32_t node;
        size_t from;  // its first child in open_
    };
    std::vector<Start> starts_;
    std::vector<uint32_t> open_;
};

namespace {

// Stops the parser at the start of the next document and keeps where it starts: what that
// document holds is not read.
class NextDocument final : public YAML::EventHandler {
public:
    struct Found {};
    YAML::Mark mark;

    void OnDocumentStart(const YAML::Mark& m) override {
        mark = m;
        throw Found{};
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

}  // namespace

YamlDocument YamlDocument::read(std::string_view text) {
    YamlDocument doc;
    doc.texts_.reserve(text.size() + 2);
    // A model spends about ten bytes of text on a node: room for that many is reserved (only
    // the pages used are touched), the rest grows as needed.
    doc.nodes_.reserve(text.size() / 10 + 16);
    doc.children_.reserve(text.size() / 10 + 16);
    doc.texts_ = "?!";
    TextBuffer buffer(text);
    std::istream stream(&buffer);
    YAML::Parser parser(stream);
    YamlBuilder builder(doc);
    parser.HandleNextDocument(builder);
    NextDocument next;
    try {
        parser.HandleNextDocument(next);
    } catch (const NextDocument::Found&) {
        doc.secondLine_ = next.mark.line + 1;
        doc.secondColumn_ = next.mark.column + 1;
    }
    if (builder.empty()) {
        doc.nodes_.emplace_back();  // no document: a null root, no mark
        doc.root_ = 0;
    }
    return doc;
}

}  // namespace halhost
