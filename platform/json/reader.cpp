/*
 * Parses JSON text in place with a single cursor, `pos_`, which the parse methods move forward. A
 * parse method that fails records one fault and returns false, and the public methods turn that
 * fault into an Error with its path and position. Finished values wait on `stack_` until their
 * container closes, when they move to the document as one run of nodes and a single container node
 * replaces them. The Shape passed down decides what is held, while everything else is still
 * checked in full. Callers open the object, alternate between a name and one read or skip of its
 * value, then call finish.
 */
#include "platform/json/reader.h"
#include "platform/common/utf8.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include <fmt/format.h>

#include "platform/json/describe.h"
#include "platform/json/numbers.h"
#include "platform/json/record.h"

namespace platform::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kKeyMustBeAString = "key must be a string";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicodeCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes a string scan can pass over without a closer look.
constexpr std::array<bool, 256> kPlainStringByte = [] {
    // Bytes from 0x80 up stay false as well, so that parse_string notices them and has the segment
    // checked as UTF-8.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
    plain['"'] = false;
    plain['\\'] = false;
    return plain;
}();

// Multiplying `kOnes` by a byte value repeats that value in all eight bytes of a word; `kHighBits`
// picks out the top bit of each byte.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Whether any byte of `word` is below `limit` (at most 0x80), or equals `byte`.
constexpr bool has_byte_below(std::uint64_t word, std::uint8_t limit) {
    // A byte below `limit` borrows and ends up with its top bit set: with limit 0x20, 0x1f becomes
    // 0xff while 0x41 becomes 0x21. Masking with ~word drops bytes that were 0x80 or more to begin
    // with. A borrow can also mark the byte above a match, but never without a match, so the
    // answer holds for the word and not for a single position.
    return ((word - kOnes * limit) & ~word & kHighBits) != 0;
}
constexpr bool has_byte(std::uint64_t word, char byte) {
    // The xor turns bytes equal to `byte` into zero, the one value below 1.
    return has_byte_below(word ^ (kOnes * static_cast<std::uint8_t>(byte)), 1);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value read as `kSkip` leaves no node. One read as `kScalar` leaves one node, and if it is an
// array or object that node has its length but no children.
constexpr Shape kSkip{Shape::Form::Skip};
constexpr Shape kScalar{Shape::Form::Scalar};

// What is kept of element `index` of an array read as `shape`: only the array
// form of a record keeps elements, one per field.
const Shape& element_shape(const Shape& shape, std::size_t index) {
    // Elements past the last field are not held but still count towards the array's length, which
    // lets read_record refuse an array that is too long.
    if (shape.form != Shape::Form::Record || !shape.record->array_form) return kSkip;
    auto fields = shape.record->fields;
    return index < fields.size() ? fields[index].shape : kSkip;
}

// The lead byte gives the sequence length and each following byte carries six bits: 0x20ac becomes
// e2 82 ac. Surrogates must not reach this point; parse_unicode_escape refuses or combines them
// first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}


}  // namespace

Position position_of(std::string_view text, std::size_t end) {
    end = std::min(end, text.size());
    Position pos;
    std::size_t line_start = 0;
    const char* data = text.data();
    const char* p = data;
    const char* stop = data + end;
    while (p < stop) {
        auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
        if (nl == nullptr) break;
        ++pos.line;
        line_start = static_cast<std::size_t>(nl - data) + 1;
        p = nl + 1;
    }
    pos.column = end - line_start;
    return pos;
}

Reader::Reader(std::string_view text) : text_(text) { stack_.reserve(32); }

// ---- faults ----------------------------------------------------------------

bool Reader::syntax(std::string_view message, std::size_t end) {
    // `end` counts the bytes up to and including the offending one: callers pass `pos_ + 1` before
    // stepping over it and `pos_` after. The path is cleared because the enclosing arrays and
    // objects add their segments while the false result travels outwards.
    fault_kind_ = ErrorKind::Syntax;
    fault_message_.assign(message);
    fault_end_ = end;
    fault_path_.clear();
    return false;
}

bool Reader::data(std::string message, std::size_t end) {
    fault_kind_ = ErrorKind::Data;
    fault_message_ = std::move(message);
    fault_end_ = end;
    fault_path_.clear();
    return false;
}

Error Reader::take_fault(bool in_member) {
    if (in_member) fault_path_.push_back({key_at(key_start_), 0, false});
    std::string path;
    for (auto it = fault_path_.rbegin(); it != fault_path_.rend(); ++it) {
        if (it->is_index) {
            path += fmt::format("[{}]", it->index);
        } else {
            // Only names after the first segment take a dot; an index attaches directly to what
            // precedes it.
            if (it != fault_path_.rbegin()) path += '.';
            path += it->key;
        }
    }
    auto pos = position_of(text_, fault_end_);
    auto at = fmt::format(" at line {} column {}", pos.line, pos.column);
    return Error{fault_kind_, joined({path, path.empty() ? "" : ": ", fault_message_, at})};
}

Error Reader::data_error(std::string_view message) const {
    auto pos = position_of(text_, pos_);
    return Error{ErrorKind::Data, joined({message, fmt::format(" at line {} column {}", pos.line, pos.column)})};
}

// ---- top-level object --------------------------------------------------------

Expected<Unit, Error> Reader::begin_object(std::string_view expected) {
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == '{') {
        ++pos_;
        // The top-level object counts as the first nesting level for the depth checks in
        // parse_array and parse_object.
        depth_ = 1;
        first_member_ = true;
        return Unit{};
    }
    std::optional<Value> scalar;
    std::string_view container;
    // A scalar is read to its end first, so a malformed one keeps its syntax fault instead of
    // becoming a type error. An array or object is not entered, which puts the reported position
    // just before its bracket.
    if (read_scalar(scalar, container)) {
        data(invalid_type(scalar ? describe(*scalar) : std::string(container), expected), pos_);
    }
    return unexpected(take_fault(false));
}

Expected<std::optional<std::string_view>, Error> Reader::next_key() {
    bool closed = false;
    std::string_view name;
    // The name may lie in `scratch_`, where the next unescaped string overwrites it. `key_start_`
    // is therefore kept too, so that a fault in the value can read the name again.
    if (!member_key(first_member_, closed, name, key_start_, Strings::Unescape)) return unexpected(take_fault(false));
    if (closed) {
        depth_ = 0;
        return std::optional<std::string_view>();
    }
    return std::optional<std::string_view>(name);
}

Expected<Value, Error> Reader::read_value(const Shape& shape) {
    assert(shape.form != Shape::Form::Skip);
    if (!parse_colon() || !parse_value(shape)) {
        // A failed read can leave members of unfinished containers on the stack; they must not
        // become children of a later value.
        stack_.clear();
        return unexpected(take_fault(true));
    }
    return pop_value();
}

Expected<std::string_view, Error> Reader::skip_value() {
    if (!parse_colon()) return unexpected(take_fault(true));
    // Leading white space is passed before `start` is taken, so the returned text begins at the
    // value's first byte. No stack cleanup is needed on failure, since a skipped value pushes
    // nothing.
    skip_whitespace();
    std::size_t start = pos_;
    if (!parse_value(kSkip)) return unexpected(take_fault(true));
    return text_.substr(start, pos_ - start);
}

Expected<Value, Error> Reader::read_skipped(std::string_view skipped, const Shape& shape) {
    // Read where it was skipped, inside the top-level object; it was checked
    // then, so this read does not fail.
    std::size_t resume = pos_;
    int depth = depth_;
    // The offset comes from subtracting pointers, so `skipped` must be a view into this reader's
    // own text, as skip_value returns it.
    pos_ = static_cast<std::size_t>(skipped.data() - text_.data());
    depth_ = 1;
    bool read = parse_value(shape);
    // Cursor and depth go back to where the member loop stood, which may be many members further
    // on or past the closing brace.
    pos_ = resume;
    depth_ = depth;
    if (!read) {
        stack_.clear();
        // `key_start_` may belong to a later member by now, so no member name is added to the
        // path.
        return unexpected(take_fault(false));
    }
    return pop_value();
}

Expected<std::int64_t, Error> Reader::read_integer(std::int64_t min, std::int64_t max, std::string_view name) {
    std::optional<Value> scalar;
    std::string_view container;
    // An array or object is refused by its opening bracket alone, without reading its contents.
    // Range and type messages come from the record layer's read_integer and gain their path and
    // position here.
    if (!parse_colon() || !read_scalar(scalar, container)) return unexpected(take_fault(true));
    std::int64_t out = 0;
    if (!scalar) {
        data(invalid_type(container, name), pos_);
    } else if (auto status = json::read_integer(*scalar, min, max, name, out); !status) {
        data(std::move(status).error().message, pos_);
    } else {
        return out;
    }
    return unexpected(take_fault(true));
}

Expected<Unit, Error> Reader::finish() {
    skip_whitespace();
    if (pos_ < text_.size()) {
        // The end is one past `pos_`, so the column names the first extra byte.
        syntax(kTrailingCharacters, pos_ + 1);
        return unexpected(take_fault(false));
    }
    return Unit{};
}

// ---- values ------------------------------------------------------------------

bool Reader::parse_colon() {
    // Mostly the colon follows the name directly.
    if (pos_ < text_.size() && text_[pos_] == ':') {
        ++pos_;
        return true;
    }
    // Slow path: white space before the colon, the end of the text, or a wrong byte.
    skip_whitespace();
    if (pos_ == text_.size()) return syntax(kEofObject, pos_);
    if (text_[pos_] != ':') return syntax(kExpectedColon, pos_ + 1);
    ++pos_;
    return true;
}

bool Reader::parse_value(const Shape& shape) {
    skip_whitespace();
    if (pos_ == text_.size()) return syntax(kEofValue, pos_);
    // On success exactly one node has been pushed if the shape is not Skip, and none otherwise.
    // The containers and pop_value count on this; arrays and objects return early because
    // close_container pushes their node.
    const bool keep = shape.form != Shape::Form::Skip;
    Node node;
    switch (text_[pos_]) {
        case 'n':
            ++pos_;
            // The node is left at its defaults, which stand for null; parse_object relies on the
            // same when it adds an empty node.
            if (!parse_ident("ull")) return false;
            break;
        case 't':
            ++pos_;
            if (!parse_ident("rue")) return false;
            node.kind = Kind::Bool;
            node.boolean = true;
            break;
        case 'f':
            ++pos_;
            if (!parse_ident("alse")) return false;
            node.kind = Kind::Bool;
            node.boolean = false;
            break;
        case '"':
            ++pos_;
            // A held string needs Store, because text left in the scratch buffer would change with
            // the next escaped string.
            if (!parse_string(node.text, keep ? Strings::Store : Strings::Check)) return false;
            node.kind = Kind::String;
            break;
        case '[': return parse_array(shape);
        case '{': return parse_object(shape);
        default: {
            char c = text_[pos_];
            if (c != '-' && !is_digit(c)) return syntax(kExpectedValue, pos_ + 1);
            if (!parse_number(node)) return false;
        }
    }
    if (keep) stack_.push_back(node);
    return true;
}

bool Reader::parse_array(const Shape& shape) {
    // Checked before recursing, which bounds the call stack: at depth 126 one more level opens, at
    // 127 the sum reaches 128 and the bracket is refused.
    if (depth_ + 1 >= kMaxDepth) return syntax(kRecursionLimitExceeded, pos_ + 1);
    ++depth_;
    ++pos_;
    // Whatever lies above `base` when the array closes is its own held elements; nested containers
    // have shrunk to one node each by then.
    std::size_t base = stack_.size();
    std::size_t index = 0;
    // A fault anywhere after the opening bracket belongs to the element being read.
    auto in_element = [&](std::string_view message, std::size_t end) {
        // An empty message means the element's own parse has recorded the fault already. Calling
        // syntax again would overwrite it and clear the inner path.
        if (!message.empty()) syntax(message, end);
        fault_path_.push_back({{}, index, true});
        return false;
    };
    for (;;) {
        skip_whitespace();
        if (pos_ == text_.size()) return in_element(kEofList, pos_);
        char c = text_[pos_];
        // This accepts both an empty array and the end after an element. A bracket right after a
        // comma is caught separately below, so [1,] is a trailing comma.
        if (c == ']') {
            ++pos_;
            break;
        }
        if (index > 0) {
            // `index` has already moved on, so a missing comma is charged to the next element: [1
            // 2] fails at [1].
            if (c != ',') return in_element(kExpectedListCommaOrEnd, pos_ + 1);
            ++pos_;
            skip_whitespace();
            if (pos_ == text_.size()) return in_element(kEofValue, pos_);
            if (text_[pos_] == ']') return in_element(kTrailingComma, pos_ + 1);
        }
        if (!parse_value(element_shape(shape, index))) return in_element({}, 0);
        ++index;
    }
    --depth_;
    // `index` counts all elements, including those that left no node on the stack.
    if (shape.form != Shape::Form::Skip) close_container(Kind::Array, base, index);
    return true;
}

bool Reader::parse_object(const Shape& shape) {
    if (depth_ + 1 >= kMaxDepth) return syntax(kRecursionLimitExceeded, pos_ + 1);
    ++depth_;
    ++pos_;
    const auto form = shape.form;
    // Names are unescaped only where they are looked up or kept.
    const Strings names = form == Shape::Form::Skip || form == Shape::Form::Scalar ? Strings::Check
                                                                                  : Strings::Unescape;
    const std::span<const FieldSpec> fields =
        form == Shape::Form::Record ? shape.record->fields : std::span<const FieldSpec>();
    std::size_t base = stack_.size();
    std::size_t count = 0;
    // Bit f stands for field f in both masks, so a record can have at most 64 fields.
    std::uint64_t met = 0;       // Record: fields whose member was read
    std::uint64_t repeated = 0;  // Record: fields whose second member was named
    std::size_t next_field = 0;  // Record: where to look for the next member's field
    bool handing = form == Shape::Form::Members;  // the sink still takes members
    bool first = true;
    for (;;) {
        bool closed = false;
        std::string_view key;
        std::size_t key_start = 0;
        if (!member_key(first, closed, key, key_start, names)) return false;
        if (closed) break;
        const Shape* member = &kSkip;
        bool name_only = false;
        std::size_t f = 0;  // Record: the member's field
        if (form == Shape::Form::Record) {
            f = find_field(fields, key, next_field);
            // A name that matches no field keeps `kSkip`: its value is checked and dropped, and
            // `next_field` stays where it was.
            if (f < fields.size()) {
                auto bit = std::uint64_t{1} << f;
                // The second member of a field is kept as a name with an empty node, enough for
                // read_record to meet the field twice and report a duplicate. Later ones leave
                // nothing: for a held field "a" given three times, the object gets two children
                // but a length of 3.
                if (!(met & bit)) {
                    met |= bit;
                    member = &fields[f].shape;
                } else if (!(repeated & bit)) {
                    repeated |= bit;
                    name_only = true;
                }
                next_field = f + 1;
            }
        } else if ((form == Shape::Form::Variant && count == 0) || handing) {
            // For a variant the first member is enough: read_variant looks at the number of
            // members, the first name, and whether its value is null or an empty object.
            member = &kScalar;
        }
        const bool held = member->form != Shape::Form::Skip;
        // The name has to leave the scratch buffer before its value is parsed, since a string in
        // that value may reuse the buffer.
        if (held || name_only) key = keep(key);
        if (!parse_colon() || !parse_value(*member)) {
            fault_path_.push_back({key_at(key_start), 0, false});
            return false;
        }
        if (name_only) stack_.emplace_back();
        if (handing) {
            // The sink sees the value directly on the stack, and it is popped as soon as the call
            // returns, so the Value must not be used afterwards. Once the sink returns false, the
            // remaining members are only checked.
            handing = shape.sink->member(key, Value(&stack_, static_cast<std::uint32_t>(stack_.size() - 1)));
            stack_.pop_back();
        } else if (held || name_only) {
            stack_.back().key = key;
            // The field number spares read_record a second lookup by name.
            stack_.back().field = static_cast<std::uint8_t>(f);
        }
        ++count;
    }
    --depth_;
    if (form != Shape::Form::Skip) {
        // `count` includes members that were not held. The record's address is stored so that
        // read_record can tell whether the field numbers belong to its own layout.
        close_container(Kind::Object, base, count, form == Shape::Form::Record ? shape.record : nullptr);
    }
    return true;
}

bool Reader::member_key(bool& first, bool& closed, std::string_view& name, std::size_t& start, Strings mode) {
    skip_whitespace();
    if (pos_ == text_.size()) return syntax(kEofObject, pos_);
    char c = text_[pos_];
    // Tested before the comma, so it closes an empty object as well as one with members; a brace
    // after a comma is refused further down.
    if (c == '}') {
        ++pos_;
        closed = true;
        return true;
    }
    if (!first) {
        if (c != ',') return syntax(kExpectedObjectCommaOrEnd, pos_ + 1);
        ++pos_;
        skip_whitespace();
        if (pos_ == text_.size()) return syntax(kEofValue, pos_);
        c = text_[pos_];
        if (c == '}') return syntax(kTrailingComma, pos_ + 1);
    }
    first = false;
    if (c != '"') return syntax(kKeyMustBeAString, pos_ + 1);
    ++pos_;
    // Taken just past the opening quote, which is where parse_string expects the cursor and where
    // key_at returns to.
    start = pos_;
    return parse_string(name, mode);
}

std::string_view Reader::key_at(std::size_t start) {
    // The cursor is borrowed and put back. Store is used so that several names in one path cannot
    // overwrite each other in the scratch buffer.
    std::size_t resume = pos_;
    pos_ = start;
    std::string_view name;
    parse_string(name, Strings::Store);  // read without fault before
    pos_ = resume;
    return name;
}

std::string_view Reader::keep(std::string_view text) {
    // An unescaped name starts at the beginning of `scratch_`, so comparing addresses tells it
    // apart. A name without escapes points into the input text and needs no copy.
    return text.data() == scratch_.data() ? doc_.store(text) : text;
}

void Reader::close_container(Kind kind, std::size_t base, std::size_t length, const RecordSpec* record) {
    auto& nodes = doc_.nodes();
    Node node;
    node.kind = kind;
    node.length = static_cast<std::uint32_t>(length);
    // The children are named by the index at which the insert below will place them. With all
    // elements held, [1,[2,3]] first moves 2 and 3 to nodes 0 and 1, then 1 and the inner array to
    // nodes 2 and 3.
    node.children = {static_cast<std::uint32_t>(nodes.size()), static_cast<std::uint32_t>(stack_.size() - base),
                     record};
    nodes.insert(nodes.end(), stack_.begin() + static_cast<std::ptrdiff_t>(base), stack_.end());
    stack_.resize(base);
    stack_.push_back(node);
}

bool Reader::parse_ident(std::string_view rest) {
    // The caller has consumed the first letter. What follows the word is not examined here: in
    // "nullx" the x is refused by whatever reads the next token.
    for (char expected : rest) {
        if (pos_ == text_.size()) return syntax(kEofValue, pos_);
        if (text_[pos_++] != expected) return syntax(kExpectedIdent, pos_);
    }
    return true;
}

bool Reader::parse_number(Node& out) {
    std::size_t start = pos_;
    std::size_t n = text_.size();
    bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == n) return syntax(kEofValue, pos_);
    char c = text_[pos_++];
    std::uint64_t significand = 0;
    bool is_float = false;
    if (c == '0') {
        // A zero may not be followed by another digit, so 01 is invalid while 0, 0.5 and 0e1 pass.
        if (pos_ < n && is_digit(text_[pos_])) return syntax(kInvalidNumber, pos_ + 1);
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        // Nineteen digits always fit in 64 bits: only later ones are checked.
        for (std::size_t end = std::min(n, pos_ + 18); pos_ < end && is_digit(text_[pos_]); ++pos_) {
            significand = significand * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
        }
        for (; pos_ < n && is_digit(text_[pos_]); ++pos_) {
            // The limit is divided rather than the product formed, so the test itself cannot
            // overflow. After 1844674407370955161 a final 5 still fits, since (UINT64_MAX - 5) /
            // 10 is that same number; a final 6 gives one less and switches to floating point.
            // From then on digits are only passed over.
            auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Too large for 64 bits: read as a floating-point number.
            if (significand > (UINT64_MAX - digit) / 10) is_float = true;
            else if (!is_float) significand = significand * 10 + digit;
        }
    } else {
        return syntax(kInvalidNumber, pos_);
    }
    if (pos_ < n && text_[pos_] == '.') {
        ++pos_;
        if (pos_ == n) return syntax(kEofValue, pos_);
        // Fraction and exponent digits are only checked for form here; their value comes from
        // converting the whole text below.
        if (!is_digit(text_[pos_])) return syntax(kInvalidNumber, pos_ + 1);
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ == n) return syntax(kEofValue, pos_);
        if (!is_digit(text_[pos_++])) return syntax(kInvalidNumber, pos_);
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }
    if (!is_float) {
        if (!negative) {
            out.kind = Kind::Unsigned;
            out.unsigned_value = significand;
            return true;
        }
        if (significand == 0) {  // -0 is the integer 0
            out.kind = Kind::Unsigned;
            out.unsigned_value = 0;
            return true;
        }
        // Negative integers reach one further than positive ones, to 9223372036854775808. The
        // unsigned subtraction wraps, so 5 becomes 2^64 - 5 and the cast gives -5. Anything larger
        // falls through to floating point.
        if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            out.kind = Kind::Signed;
            out.signed_value = static_cast<std::int64_t>(0 - significand);
            return true;
        }
    }
    double value = decimal_to_double(text_.substr(start, pos_ - start));
    // A magnitude that no double can hold, such as 1e400, shows up as infinity and is refused
    // instead of stored.
    if (value == std::numeric_limits<double>::infinity() || value == -std::numeric_limits<double>::infinity()) {
        return syntax(kNumberOutOfRange, pos_);
    }
    out.kind = Kind::Float;
    out.float_value = value;
    return true;
}

bool Reader::parse_string(std::string_view& out, Strings mode) {
    // The cursor starts just past the opening quote and ends just past the closing one. A string
    // without escapes is returned as a view of the input in every mode, with no copy.
    std::size_t n = text_.size();
    std::size_t segment = pos_;  // the bytes since the last escape
    bool escaped = false;
    bool high = false;       // the segment has bytes above 0x7f
    bool malformed = false;  // a segment is not UTF-8; refused at the closing quote
    // An escape yields whole code points, so the unescaped text is UTF-8
    // exactly when every segment between escapes is.
    for (;;) {
        // Eight bytes at a time while none of them needs a closer look.
        while (n - pos_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text_.data() + pos_, 8);
            // The flag may come from a byte beyond the closing quote in the same word. That costs
            // only a needless check of the segment, whereas missing a high byte would let
            // malformed text through.
            if (word & kHighBits) high = true;
            if (has_byte_below(word, 0x20) | has_byte(word, '"') | has_byte(word, '\\')) break;
            pos_ += 8;
        }
        while (pos_ < n) {
            // Finds the exact byte that stopped the word loop, and covers the last bytes when
            // fewer than eight remain.
            auto b = static_cast<unsigned char>(text_[pos_]);
            if (kPlainStringByte[b]) {
                ++pos_;
            } else if (b >= 0x80) {
                high = true;
                ++pos_;
            } else {
                break;
            }
        }
        if (pos_ == n) return syntax(kEofString, pos_);
        char c = text_[pos_];
        std::string_view raw(text_.data() + segment, pos_ - segment);
        // The segment is only marked here, so a bad escape or control character later in the
        // string is reported in preference to the encoding.
        if (high && !platform::utf8::valid(raw)) malformed = true;
        if (c == '"') {
            ++pos_;
            if (malformed) return syntax(kInvalidUnicodeCodePoint, pos_);
            if (!escaped) {
                out = raw;
            } else if (mode == Strings::Check) {
                out = {};
            } else {
                scratch_.append(raw);
                out = mode == Strings::Store ? doc_.store(scratch_) : std::string_view(scratch_);
            }
            return true;
        }
        if (c == '\\') {
            std::string* unescaped = nullptr;
            if (mode != Strings::Check) {
                // Only the first escape clears the buffer, which may hold an earlier string; later
                // escapes append their segment to what is built.
                if (!escaped) scratch_.clear();
                scratch_.append(raw);
                unescaped = &scratch_;
            }
            escaped = true;
            // The next segment begins after the escape and is judged on its own, so its flag
            // starts afresh.
            high = false;
            ++pos_;
            if (!parse_escape(unescaped)) return false;
            segment = pos_;
            continue;
        }
        // Only bytes below 0x20 are left here: plain and high bytes were passed over, and the
        // quote and backslash were handled above.
        ++pos_;
        return syntax(kControlCharacter, pos_);
    }
}

bool Reader::parse_escape(std::string* out) {
    if (pos_ == text_.size()) return syntax(kEofString, pos_);
    char c = text_[pos_++];
    char plain;
    switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': return parse_unicode_escape(out);
        default: return syntax(kInvalidEscape, pos_);
    }
    if (out) *out += plain;
    return true;
}

bool Reader::parse_hex4(std::uint32_t& out) {
    // With fewer than four bytes left the fault is the end of the text, even if those bytes are
    // not hex digits.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return syntax(kEofString, pos_);
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hex_value(text_[pos_++]);
        if (h < 0) return syntax(kInvalidEscape, pos_);
        out = out * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
}

bool Reader::parse_unicode_escape(std::string* out) {
    std::uint32_t first;
    if (!parse_hex4(first)) return false;
    // A trailing surrogate cannot come first, and a leading one cannot stand alone, so neither is
    // ever written out as UTF-8.
    if (first >= 0xdc00 && first <= 0xdfff) return syntax(kLoneLeadingSurrogate, pos_);
    if (first < 0xd800 || first > 0xdbff) {
        if (out) append_utf8(*out, first);
        return true;
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    for (char expected : {'\\', 'u'}) {
        if (pos_ == text_.size()) return syntax(kEofString, pos_);
        if (text_[pos_++] != expected) return syntax(kLoneLeadingSurrogate, pos_);
    }
    std::uint32_t second;
    if (!parse_hex4(second)) return false;
    if (second < 0xdc00 || second > 0xdfff) return syntax(kLoneLeadingSurrogate, pos_);
    // Each surrogate carries ten bits above 0x10000. For d83d and de00 that is 0x10000 + 0xf400 +
    // 0x200, or 0x1f600.
    if (out) append_utf8(*out, 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00));
    return true;
}

bool Reader::read_scalar(std::optional<Value>& scalar, std::string_view& container) {
    skip_whitespace();
    if (pos_ == text_.size()) return syntax(kEofValue, pos_);
    char c = text_[pos_];
    // On success exactly one of the two outputs is set, and callers tell the cases apart by
    // whether `scalar` holds a value.
    if (c == '[' || c == '{') {
        container = c == '[' ? "sequence" : "map";
        return true;
    }
    if (!parse_value(kScalar)) return false;
    scalar = pop_value();
    return true;
}

Value Reader::pop_value() {
    auto& nodes = doc_.nodes();
    // Moves the finished top-level value into the document, so that its handle no longer depends
    // on the stack, which the next read reuses.
    nodes.push_back(stack_.back());
    stack_.pop_back();
    return doc_.value(static_cast<std::uint32_t>(nodes.size() - 1));
}

}  // namespace platform::json
