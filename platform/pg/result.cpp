// Row decoding: the text form of each column read as a typed value.
#include "platform/pg/result.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/pg/errors.h"

namespace platform::pg {

namespace detail {
namespace {

// Succeeds only if the number takes up the whole text: "12x" stops at the x and fails, as do an
// empty text and a value out of range, such as "40000" for int16_t. After a failure `out` may
// already hold the part that was read, so use it only when this returns true.
template <class Num>
bool parse_number(std::string_view text, Num& out) {
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// One-dimensional integer array in text form: {1,-2,3} or {}.
template <class Int>
bool parse_array(std::string_view text, std::vector<Int>& out) {
    // Cleared first because elements are appended below; a failure halfway leaves those read so
    // far, so {1,NULL} returns false with 1 in `out`.
    out.clear();
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, text.size() - 2);
    // Without this, {} would reach the loop as one empty element and fail.
    if (text.empty()) return true;
    // One element more than there are commas: 1,-2,3 has two commas and reserves three places.
    out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    for (;;) {
        auto comma = text.find(',');
        Int v;
        // For the last element `comma` is npos and substr takes the rest; a trailing comma leaves
        // an empty element, which fails here.
        if (!parse_number(text.substr(0, comma), v)) return false;  // also NULL and nested arrays
        out.push_back(v);
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

bool parse_text(std::string_view text, std::int16_t& out) { return parse_number(text, out); }
bool parse_text(std::string_view text, std::int32_t& out) { return parse_number(text, out); }
bool parse_text(std::string_view text, std::int64_t& out) { return parse_number(text, out); }
bool parse_text(std::string_view text, double& out) {
    // from_chars reads "NaN", "Infinity" and "-Infinity" as PostgreSQL writes them.
    return parse_number(text, out);
}
bool parse_text(std::string_view text, bool& out) {
    if (text == "t" || text == "true") return out = true, true;
    if (text == "f" || text == "false") return out = false, true;
    return false;
}
bool parse_text(std::string_view text, std::string& out) {
    // Copies the bytes, so the string stays valid after the result is freed.
    out.assign(text);
    return true;
}
bool parse_text(std::string_view text, std::vector<std::int16_t>& out) { return parse_array(text, out); }
bool parse_text(std::string_view text, std::vector<std::int32_t>& out) { return parse_array(text, out); }
bool parse_text(std::string_view text, std::vector<std::int64_t>& out) { return parse_array(text, out); }

}  // namespace detail

// A null result gives zero columns, so the range check in get_opt turns down every column before a
// cell is read.
Row::Row(std::shared_ptr<const pg_result> res, int row)
    : res_(std::move(res)), row_(row), columns_(res_ ? PQnfields(res_.get()) : 0) {}

// When several columns share a name, the first one wins.
std::optional<int> Row::find(std::string_view column_name) const {
    // Exact match: PQfnumber would fold case and allocate.
    const int n = PQnfields(res_.get());
    for (int c = 0; c < n; ++c) {
        if (column_name == PQfname(res_.get(), c)) return c;
    }
    return std::nullopt;
}

std::string_view Row::column_name(int col) const {
    const char* name = PQfname(res_.get(), col);
    return name ? std::string_view(name) : std::string_view();
}

bool Row::is_null(int col) const { return PQgetisnull(res_.get(), row_, col) == 1; }

// NULL and the empty string both come back empty here; is_null tells them apart. The view points
// into the result's memory and is valid only while something still holds the result.
std::string_view Row::raw(int col) const {
    return std::string_view(PQgetvalue(res_.get(), row_, col),
                            static_cast<std::size_t>(PQgetlength(res_.get(), row_, col)));
}

// `col` must be in range, because the value is dereferenced unchecked; get_opt checks it first.
std::optional<std::string_view> Row::cell(int col) const {
    // libpq answers NULL as an empty text: only a value that starts with a
    // zero byte needs asking whether it is NULL.
    const char* value = PQgetvalue(res_.get(), row_, col);
    if (*value == '\0' && PQgetisnull(res_.get(), row_, col) == 1) return std::nullopt;
    return std::string_view(value, static_cast<std::size_t>(PQgetlength(res_.get(), row_, col)));
}

// Names the column when it exists, as in: column "id" is NULL. Otherwise it gives the number, as
// in: column 7 does not exist.
Error Row::column_error(int col, std::string_view what) const {
    std::string text = "column ";
    if (col >= 0 && col < columns()) {
        text += '"';
        text += column_name(col);
        text += '"';
    } else {
        text += std::to_string(col);
    }
    text += ' ';
    text += what;
    return client_error(std::move(text), false);
}

Error Row::conversion_error(int col, const char* type) const {
    constexpr std::size_t shown = 60;
    std::string_view value = raw(col);
    std::string what = "cannot be read as ";
    what += type;
    what += ": \"";
    what += value.substr(0, shown);
    // A value of 75 bytes shows its first 60 and then the dots, which keeps a huge cell out of the
    // message.
    if (value.size() > shown) what += "...";
    what += '"';
    return column_error(col, what);
}

QueryResult::QueryResult(std::shared_ptr<const pg_result> res)
    : res_(std::move(res)), rows_(res_ ? static_cast<std::size_t>(PQntuples(res_.get())) : 0) {}

std::uint64_t QueryResult::affected() const {
    if (!res_) return 0;
    // PQcmdTuples also counts the rows of SELECT, FETCH and others: those affect nothing.
    const std::string_view command = PQcmdStatus(const_cast<PGresult*>(res_.get()));
    // The trailing space makes the whole command word match: "INSERT 0 5" passes and goes on to
    // yield 5, while "SELECT 5" yields 0.
    constexpr std::string_view writes[] = {"INSERT ", "UPDATE ", "DELETE ", "MERGE "};
    if (std::none_of(std::begin(writes), std::end(writes), [&](std::string_view w) { return command.starts_with(w); })) {
        return 0;
    }
    const char* text = PQcmdTuples(const_cast<PGresult*>(res_.get()));
    // Stays 0 if the count text is empty, since from_chars then writes nothing.
    std::uint64_t n = 0;
    std::from_chars(text, text + std::strlen(text), n);
    return n;
}

// Client-side errors have an empty sqlstate, so for them the two flags decide. A refusal such as
// "23505" matches nothing here and gives false.
bool is_unavailable(const Error& error) {
    const std::string_view state = error.sqlstate;
    return error.connection_lost || error.timed_out || state == "57014" /* statement timeout */ ||
           state.starts_with("57P0") /* shutdown, cannot connect now */ || state.starts_with("08") /* connection */;
}

}  // namespace platform::pg
