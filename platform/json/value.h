// A read-only JSON document: every value of one parse, laid out so that the
// members of an object (or the elements of an array) sit next to each other.
// Strings without escapes point into the parsed text, which must outlive the
// document; unescaped strings live in the document's own blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::json {

enum class Kind : std::uint8_t {
    Null,
    Bool,
    Unsigned,  // integer >= 0 written without fraction or exponent
    Signed,    // integer < 0 written without fraction or exponent
    Float,     // any other number
    String,
    Array,
    Object,
};

struct Node {
    std::string_view key;  // the member name when the node is an object member
    union {
        std::string_view text;  // String
        bool boolean;
        std::uint64_t unsigned_value;
        std::int64_t signed_value;
        double float_value;
        std::uint32_t first;  // Array, Object: index of the first child node
    };
    std::uint32_t size = 0;  // Array, Object: number of children
    Kind kind = Kind::Null;

    Node() : unsigned_value(0) {}
};

// A value inside a document; stays valid while the document lives, even
// when more values are parsed into it.
class Value {
public:
    Value(const std::vector<Node>* nodes, std::uint32_t index) : nodes_(nodes), index_(index) {}

    Kind kind() const { return node().kind; }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_object() const { return kind() == Kind::Object; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_string() const { return kind() == Kind::String; }

    bool as_bool() const { return node().boolean; }
    std::uint64_t as_unsigned() const { return node().unsigned_value; }
    std::int64_t as_signed() const { return node().signed_value; }
    double as_float() const { return node().float_value; }
    std::string_view as_string() const { return node().text; }

    // Elements of an array, members of an object.
    std::size_t size() const { return node().size; }
    // Element i of an array, or the value of member i of an object.
    Value operator[](std::size_t i) const { return {nodes_, node().first + static_cast<std::uint32_t>(i)}; }
    // Name of member i of an object.
    std::string_view key(std::size_t i) const { return (*nodes_)[node().first + i].key; }

private:
    const Node& node() const { return (*nodes_)[index_]; }

    const std::vector<Node>* nodes_;
    std::uint32_t index_;
};

// Storage for the nodes of one parse and the strings that had escapes.
class Document {
public:
    Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Copies `bytes` into storage that stays put for the document's lifetime.
    std::string_view store(std::string_view bytes);

    std::vector<Node>& nodes() { return nodes_; }
    Value value(std::uint32_t index) const { return {&nodes_, index}; }

private:
    std::vector<Node> nodes_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
};

}  // namespace platform::json
