// A strict JSON reader for request bodies whose top level is an object read
// member by member: one member's value can be read straight from the text as
// an integer, others are held in a Document for a record layer to map, as far
// as a Shape asks, and the rest are only checked.
//
// Every failure names its place as " at line L column C" (L from 1, C the byte
// column within the line) and, for failures inside a member's value, the key
// path to it ("event_data.track", "laps[2]").
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/expected.h"
#include "platform/json/describe.h"
#include "platform/json/value.h"

namespace platform::json {

enum class ErrorKind : std::uint8_t {
    Syntax,  // not well-formed JSON
    Data,    // well-formed, but not what the target expects
};

// A refused text: its kind and the detail as shown to the client.
struct Error {
    ErrorKind kind = ErrorKind::Syntax;
    std::string message;
};

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

// Position after the first `end` bytes of `text`: the line of byte end-1 and
// its 1-based column; column 0 when nothing was read yet on the line.
Position position_of(std::string_view text, std::size_t end);

// Arrays and objects may nest 127 deep (the outermost counting as one); the
// 128th level is refused with "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

class Reader {
public:
    explicit Reader(std::string_view text);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the top-level object. Any other value is a data error "invalid type:
    // {found}, expected {expected}"; a malformed one is a syntax error.
    Expected<Unit, Error> begin_object(std::string_view expected);

    // The next member name of the top-level object (unescaped; valid until the
    // next call), or nullopt once its closing brace has been read.
    Expected<std::optional<std::string_view>, Error> next_key();

    // The value of the member just named, as an integer of type T.
    template <std::signed_integral T>
    Expected<T, Error> read_integer() {
        auto v = read_integer(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), json::integer_name<T>());
        if (!v) return unexpected(std::move(v).error());
        return static_cast<T>(*v);
    }

    // The value of the member just named, held in the reader's document as far
    // as `shape` (not Skip) asks: it stays valid while the reader and the text live.
    Expected<Value, Error> read_value(const Shape& shape);

    // Checks the value of the member just named and keeps nothing of it; its
    // text, for read_skipped.
    Expected<std::string_view, Error> skip_value();

    // A value skipped before (its text from skip_value), now held as `shape` asks.
    Expected<Value, Error> read_skipped(std::string_view skipped, const Shape& shape);

    // Requires the rest of the text to be white space ("trailing characters").
    Expected<Unit, Error> finish();

    // A data error at the current position, outside any member's value.
    Error data_error(std::string_view message) const;

private:
    struct Segment {
        std::string_view key;
        std::size_t index = 0;
        bool is_index = false;
    };

    // How a string read is given back: checked only (a string with escapes is
    // then given back empty), or unescaped, in the scratch buffer until the
    // next string or in the document.
    enum class Strings : std::uint8_t { Check, Unescape, Store };

    Expected<std::int64_t, Error> read_integer(std::int64_t min, std::int64_t max, std::string_view name);

    // Each returns false after recording the fault.
    bool parse_value(const Shape& shape);
    bool parse_array(const Shape& shape);
    bool parse_object(const Shape& shape);
    // Reads past the next member's name, or past the closing brace (`closed`
    // set); `start` is where the name's text begins.
    bool member_key(bool& first, bool& closed, std::string_view& name, std::size_t& start, Strings mode);
    bool parse_colon();
    bool parse_ident(std::string_view rest);
    bool parse_number(Node& out);
    bool parse_string(std::string_view& out, Strings mode);
    // Unescaped text goes to `out` unless it is null.
    bool parse_escape(std::string* out);
    bool parse_unicode_escape(std::string* out);
    bool parse_hex4(std::uint32_t& out);
    // Reads the value at the current position when it is a scalar; an array
    // or object is left unread and only named ("sequence", "map").
    bool read_scalar(std::optional<Value>& scalar, std::string_view& container);
    Value pop_value();

    // The member name whose text begins at `start`, read again and held: names
    // are unescaped only where they are kept, so a fault's path reads its own.
    std::string_view key_at(std::size_t start);
    // `text` held in the document when it is still in the scratch buffer.
    std::string_view keep(std::string_view text);

    // Inline: it runs between any two tokens.
    void skip_whitespace() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++pos_;
        }
    }
    void close_container(Kind kind, std::size_t base, std::size_t length, const RecordSpec* record = nullptr);
    bool syntax(std::string_view message, std::size_t end);
    bool data(std::string message, std::size_t end);
    Error take_fault(bool in_member);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool first_member_ = true;
    std::size_t key_start_ = 0;  // where the name of the member being read begins

    Document doc_;
    std::vector<Node> stack_;  // values whose container is still open
    std::string scratch_;      // unescaped string being built

    ErrorKind fault_kind_ = ErrorKind::Syntax;
    std::string fault_message_;
    std::size_t fault_end_ = 0;
    std::vector<Segment> fault_path_;  // innermost first
};

}  // namespace platform::json
