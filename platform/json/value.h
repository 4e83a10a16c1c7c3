// A read-only JSON document: the values of one parse that a reader was asked
// to keep, laid out so that the held members of an object (or the held
// elements of an array) sit next to each other. Strings without escapes point
// into the parsed text, which must outlive the document; unescaped strings
// live in the document's own blocks.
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

struct RecordSpec;  // record.h
class MemberSink;

// The children of an array or object that were kept: `held` nodes from
// `first` on. An object read as a record names it, and each of its members
// carries the index of its field there.
struct Children {
    std::uint32_t first;
    std::uint32_t held;
    const RecordSpec* record;
};

struct Node {
    std::string_view key;  // the member name when the node is an object member
    union {
        std::string_view text;  // String
        bool boolean;
        std::uint64_t unsigned_value;
        std::int64_t signed_value;
        double float_value;
        Children children;  // Array, Object
    };
    std::uint32_t length = 0;  // Array, Object: elements or members as written
    Kind kind = Kind::Null;
    std::uint8_t field = 0;  // a member of an object read as a record: its field's index

    Node() : unsigned_value(0) {}
};

// What a reader keeps of a value: no more than the record it is read into
// looks at. What is not kept is still checked as JSON, with the same failures
// in the same order, but costs neither nodes nor copies of its strings.
struct Shape {
    enum class Form : std::uint8_t {
        Skip,     // nothing
        Scalar,   // a scalar in full; an array or object by its kind and length only
        Variant,  // a named value: as Scalar, and of an object its first member, as Scalar
        Record,   // of an object, the members named by `record`'s fields, each read as its
                  // field's shape; a field's second member by its name alone (a record
                  // refuses it unread), any later one not at all. Of an array (where the
                  // record has an array form) one element per field. Anything else as Scalar.
        Members,  // an object's members, each read as Scalar, are handed to `sink` one by
                  // one and not kept; anything else as Scalar
    };
    Form form = Form::Scalar;
    const RecordSpec* record = nullptr;  // Record
    MemberSink* sink = nullptr;          // Members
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

    // Elements of an array, members of an object, as written.
    std::size_t length() const { return node().length; }
    // Elements or members held: the ones the reading kept, in their order.
    std::size_t size() const { return node().children.held; }
    // Held element i of an array, or the value of held member i of an object.
    Value operator[](std::size_t i) const { return {nodes_, node().children.first + static_cast<std::uint32_t>(i)}; }
    // Name of held member i of an object.
    std::string_view key(std::size_t i) const { return (*nodes_)[node().children.first + i].key; }
    // The record an object was read as (Shape::Form::Record), else null; then
    // field(i) is the index of held member i's field in it.
    const RecordSpec* record() const { return node().children.record; }
    std::size_t field(std::size_t i) const { return (*nodes_)[node().children.first + i].field; }

private:
    const Node& node() const { return (*nodes_)[index_]; }

    const std::vector<Node>* nodes_;
    std::uint32_t index_;
};

// Takes the members of an object read with Shape::Form::Members, in order.
class MemberSink {
public:
    // `key` and `value` last for the call only. Returning false ends the
    // handing over: the members after this one are only checked.
    virtual bool member(std::string_view key, Value value) = 0;

protected:
    ~MemberSink() = default;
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
