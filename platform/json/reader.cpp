#include "platform/json/reader.h"
#include "platform/common/utf8.h"

#include <algorithm>
#include <array>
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
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
    plain['"'] = false;
    plain['\\'] = false;
    return plain;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Whether any byte of `word` is below `limit` (at most 0x80), or equals `byte`.
constexpr bool has_byte_below(std::uint64_t word, std::uint8_t limit) {
    return ((word - kOnes * limit) & ~word & kHighBits) != 0;
}
constexpr bool has_byte(std::uint64_t word, char byte) {
    return has_byte_below(word ^ (kOnes * static_cast<std::uint8_t>(byte)), 1);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    if (in_member) fault_path_.push_back({key_, 0, false});
    std::string message;
    for (auto it = fault_path_.rbegin(); it != fault_path_.rend(); ++it) {
        if (it->is_index) {
            message += fmt::format("[{}]", it->index);
        } else {
            if (it != fault_path_.rbegin()) message += '.';
            message += it->key;
        }
    }
    if (!message.empty()) message += ": ";
    message += fault_message_;
    auto pos = position_of(text_, fault_end_);
    message += fmt::format(" at line {} column {}", pos.line, pos.column);
    return Error{fault_kind_, std::move(message)};
}

Error Reader::data_error(std::string_view message) const {
    auto pos = position_of(text_, pos_);
    return Error{ErrorKind::Data, fmt::format("{} at line {} column {}", message, pos.line, pos.column)};
}

// ---- top-level object --------------------------------------------------------

Expected<Unit, Error> Reader::begin_object(std::string_view expected) {
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == '{') {
        ++pos_;
        depth_ = 1;
        first_member_ = true;
        return Unit{};
    }
    std::optional<Value> scalar;
    std::string_view container;
    if (read_scalar(scalar, container)) {
        data(invalid_type(scalar ? describe(*scalar) : std::string(container), expected), pos_);
    }
    return unexpected(take_fault(false));
}

Expected<std::optional<std::string_view>, Error> Reader::next_key() {
    std::optional<std::string_view> key;
    if (!member_key(first_member_, key)) return unexpected(take_fault(false));
    if (key) key_ = *key;
    else depth_ = 0;
    return key;
}

Expected<Value, Error> Reader::read_value() {
    if (!parse_colon() || !parse_value()) {
        stack_.clear();
        return unexpected(take_fault(true));
    }
    return pop_value();
}

Expected<std::int64_t, Error> Reader::read_integer(std::int64_t min, std::int64_t max, std::string_view name) {
    std::optional<Value> scalar;
    std::string_view container;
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
        syntax(kTrailingCharacters, pos_ + 1);
        return unexpected(take_fault(false));
    }
    return Unit{};
}

// ---- values ------------------------------------------------------------------

void Reader::skip_whitespace() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
        ++pos_;
    }
}

bool Reader::parse_colon() {
    skip_whitespace();
    if (pos_ == text_.size()) return syntax(kEofObject, pos_);
    if (text_[pos_] != ':') return syntax(kExpectedColon, pos_ + 1);
    ++pos_;
    return true;
}

bool Reader::parse_value() {
    skip_whitespace();
    if (pos_ == text_.size()) return syntax(kEofValue, pos_);
    Node node;
    switch (text_[pos_]) {
        case 'n':
            ++pos_;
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
            if (!parse_string(node.text)) return false;
            node.kind = Kind::String;
            break;
        case '[': return parse_array();
        case '{': return parse_object();
        default: {
            char c = text_[pos_];
            if (c != '-' && !is_digit(c)) return syntax(kExpectedValue, pos_ + 1);
            if (!parse_number(node)) return false;
        }
    }
    stack_.push_back(node);
    return true;
}

bool Reader::parse_array() {
    if (depth_ + 1 >= kMaxDepth) return syntax(kRecursionLimitExceeded, pos_ + 1);
    ++depth_;
    ++pos_;
    std::size_t base = stack_.size();
    std::size_t index = 0;
    // A fault anywhere after the opening bracket belongs to the element being read.
    auto in_element = [&](std::string_view message, std::size_t end) {
        if (!message.empty()) syntax(message, end);
        fault_path_.push_back({{}, index, true});
        return false;
    };
    for (;;) {
        skip_whitespace();
        if (pos_ == text_.size()) return in_element(kEofList, pos_);
        char c = text_[pos_];
        if (c == ']') {
            ++pos_;
            break;
        }
        if (index > 0) {
            if (c != ',') return in_element(kExpectedListCommaOrEnd, pos_ + 1);
            ++pos_;
            skip_whitespace();
            if (pos_ == text_.size()) return in_element(kEofValue, pos_);
            if (text_[pos_] == ']') return in_element(kTrailingComma, pos_ + 1);
        }
        if (!parse_value()) return in_element({}, 0);
        ++index;
    }
    --depth_;
    close_container(Kind::Array, base);
    return true;
}

bool Reader::parse_object() {
    if (depth_ + 1 >= kMaxDepth) return syntax(kRecursionLimitExceeded, pos_ + 1);
    ++depth_;
    ++pos_;
    std::size_t base = stack_.size();
    bool first = true;
    for (;;) {
        std::optional<std::string_view> key;
        if (!member_key(first, key)) return false;
        if (!key) break;
        if (!parse_colon() || !parse_value()) {
            fault_path_.push_back({*key, 0, false});
            return false;
        }
        stack_.back().key = *key;
    }
    --depth_;
    close_container(Kind::Object, base);
    return true;
}

bool Reader::member_key(bool& first, std::optional<std::string_view>& key) {
    skip_whitespace();
    if (pos_ == text_.size()) return syntax(kEofObject, pos_);
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        key.reset();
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
    std::string_view name;
    if (!parse_string(name)) return false;
    key = name;
    return true;
}

void Reader::close_container(Kind kind, std::size_t base) {
    auto& nodes = doc_.nodes();
    Node node;
    node.kind = kind;
    node.first = static_cast<std::uint32_t>(nodes.size());
    node.size = static_cast<std::uint32_t>(stack_.size() - base);
    nodes.insert(nodes.end(), stack_.begin() + static_cast<std::ptrdiff_t>(base), stack_.end());
    stack_.resize(base);
    stack_.push_back(node);
}

bool Reader::parse_ident(std::string_view rest) {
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
        if (pos_ < n && is_digit(text_[pos_])) return syntax(kInvalidNumber, pos_ + 1);
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        for (; pos_ < n && is_digit(text_[pos_]); ++pos_) {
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
        if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            out.kind = Kind::Signed;
            out.signed_value = static_cast<std::int64_t>(0 - significand);
            return true;
        }
    }
    double value = decimal_to_double(text_.substr(start, pos_ - start));
    if (value == std::numeric_limits<double>::infinity() || value == -std::numeric_limits<double>::infinity()) {
        return syntax(kNumberOutOfRange, pos_);
    }
    out.kind = Kind::Float;
    out.float_value = value;
    return true;
}

bool Reader::parse_string(std::string_view& out) {
    std::size_t n = text_.size();
    std::size_t segment = pos_;
    bool escaped = false;
    bool high = false;
    for (;;) {
        // Eight bytes at a time while none of them needs a closer look.
        while (n - pos_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text_.data() + pos_, 8);
            if (word & kHighBits) high = true;
            if (has_byte_below(word, 0x20) | has_byte(word, '"') | has_byte(word, '\\')) break;
            pos_ += 8;
        }
        while (pos_ < n) {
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
        if (c == '"') {
            std::string_view raw = text_.substr(segment, pos_ - segment);
            ++pos_;
            if (!escaped) {
                if (high && !platform::utf8::valid(raw)) return syntax(kInvalidUnicodeCodePoint, pos_);
                out = raw;
            } else {
                scratch_.append(raw);
                if (high && !platform::utf8::valid(scratch_)) return syntax(kInvalidUnicodeCodePoint, pos_);
                out = doc_.store(scratch_);
            }
            return true;
        }
        if (c == '\\') {
            if (!escaped) scratch_.clear();
            escaped = true;
            scratch_.append(text_.substr(segment, pos_ - segment));
            ++pos_;
            if (!parse_escape()) return false;
            segment = pos_;
            continue;
        }
        ++pos_;
        return syntax(kControlCharacter, pos_);
    }
}

bool Reader::parse_escape() {
    if (pos_ == text_.size()) return syntax(kEofString, pos_);
    char c = text_[pos_++];
    switch (c) {
        case '"': scratch_ += '"'; return true;
        case '\\': scratch_ += '\\'; return true;
        case '/': scratch_ += '/'; return true;
        case 'b': scratch_ += '\b'; return true;
        case 'f': scratch_ += '\f'; return true;
        case 'n': scratch_ += '\n'; return true;
        case 'r': scratch_ += '\r'; return true;
        case 't': scratch_ += '\t'; return true;
        case 'u': return parse_unicode_escape();
        default: return syntax(kInvalidEscape, pos_);
    }
}

bool Reader::parse_hex4(std::uint32_t& out) {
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

bool Reader::parse_unicode_escape() {
    std::uint32_t first;
    if (!parse_hex4(first)) return false;
    if (first >= 0xdc00 && first <= 0xdfff) return syntax(kLoneLeadingSurrogate, pos_);
    if (first < 0xd800 || first > 0xdbff) {
        append_utf8(scratch_, first);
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
    append_utf8(scratch_, 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00));
    return true;
}

bool Reader::read_scalar(std::optional<Value>& scalar, std::string_view& container) {
    skip_whitespace();
    if (pos_ == text_.size()) return syntax(kEofValue, pos_);
    char c = text_[pos_];
    if (c == '[' || c == '{') {
        container = c == '[' ? "sequence" : "map";
        return true;
    }
    if (!parse_value()) return false;
    scalar = pop_value();
    return true;
}

Value Reader::pop_value() {
    auto& nodes = doc_.nodes();
    nodes.push_back(stack_.back());
    stack_.pop_back();
    return doc_.value(static_cast<std::uint32_t>(nodes.size() - 1));
}

}  // namespace platform::json
