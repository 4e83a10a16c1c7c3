// Query-string readers: a query record is declared once as a list of fields,
// and read by one of two readers.
//
//   struct LapQuery { std::int64_t event; std::int16_t driver; std::int16_t lap; };
//   const auto fields = http::query_fields<LapQuery>(
//       http::required("event", &LapQuery::event),
//       http::required("driver", &LapQuery::driver),
//       http::required("lap", &LapQuery::lap));
//   auto q = http::read_query(request.query, fields);  // Expected<LapQuery, Response>
//   if (!q) co_return q.error();
//
// The plain reader refuses a repeated key; the form reader gathers repeated
// keys into list fields and counts a lone empty value as absent. Fields of a
// flattened sub-record are held as text to the end of the query string and
// reported without their key. Any failure is a 400 answer with the text
// "Failed to deserialize query string: " and one detail.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/http/http.h"

namespace platform::http {

// Reads one decoded value; the error is the reason text without the key.
template <class V>
using TextParser = std::function<Expected<V, std::string>(std::string_view)>;

// Decimal integer of type V, with the standard reason texts ("cannot parse
// integer from empty string", "invalid digit found in string", "number too
// large to fit in target type", "number too small to fit in target type").
// One leading '+' is allowed, and one leading '-' for signed types.
template <class V>
Expected<V, std::string> parse_integer(std::string_view text);

// "%XX" escapes to bytes (and '+' to a space when asked), the bytes read as
// UTF-8 with invalid sequences replaced by U+FFFD. A '%' without two hex
// digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space);

// One key or value of an HTML form.
inline std::string form_decode(std::string_view text) { return percent_decode(text, true); }

// The 400 answer for a query string that does not fit.
Response query_rejection(std::string_view detail);

enum class Presence {
    Required,   // absent: "missing field"
    Optional,   // absent: nullopt
    Defaulted,  // absent: the record's default value stays
};

template <class S>
struct QueryField {
    std::string key;
    Presence presence = Presence::Optional;
    bool list = false;       // several values, gathered by the form reader
    bool deferred = false;   // from a flattened sub-record
    // Converts one decoded value into the record (appends for lists);
    // returns the reason text on failure.
    std::function<std::optional<std::string>(S&, std::string_view)> store;
};

template <class S>
using QueryFields = std::vector<QueryField<S>>;

namespace detail {

template <class V>
TextParser<V> default_parser() {
    static_assert(std::is_integral_v<V>, "give a TextParser for non-integer fields");
    return [](std::string_view text) { return parse_integer<V>(text); };
}

template <class S, class V, class Assign>
QueryField<S> make_field(std::string key, Presence presence, bool list, TextParser<V> parse, Assign assign) {
    QueryField<S> f;
    f.key = std::move(key);
    f.presence = presence;
    f.list = list;
    f.store = [parse = std::move(parse), assign](S& s, std::string_view text) -> std::optional<std::string> {
        auto v = parse(text);
        if (!v) return std::move(v).error();
        assign(s, std::move(*v));
        return std::nullopt;
    };
    return f;
}

// A single-valued field that assigns the converted value to `member`.
template <class S, class M, class V>
QueryField<S> assigning_field(std::string key, Presence presence, M S::*member, TextParser<V> parse) {
    return make_field<S, V>(std::move(key), presence, false, std::move(parse),
                            [member](S& s, V v) { s.*member = std::move(v); });
}

template <class S>
void append_fields(QueryFields<S>& out, QueryField<S> f) {
    out.push_back(std::move(f));
}
template <class S>
void append_fields(QueryFields<S>& out, QueryFields<S> fs) {
    for (auto& f : fs) out.push_back(std::move(f));
}

}  // namespace detail

// A key that must be present.
template <class S, class V>
QueryField<S> required(std::string key, V S::*member,
                       std::type_identity_t<TextParser<V>> parse = detail::default_parser<V>()) {
    return detail::assigning_field(std::move(key), Presence::Required, member, std::move(parse));
}

// A key that may be left out.
template <class S, class V>
QueryField<S> optional(std::string key, std::optional<V> S::*member,
                       std::type_identity_t<TextParser<V>> parse = detail::default_parser<V>()) {
    return detail::assigning_field(std::move(key), Presence::Optional, member, std::move(parse));
}

// A key that keeps the record's default value when left out.
template <class S, class V>
QueryField<S> defaulted(std::string key, V S::*member,
                        std::type_identity_t<TextParser<V>> parse = detail::default_parser<V>()) {
    return detail::assigning_field(std::move(key), Presence::Defaulted, member, std::move(parse));
}

// An optional list, one element per occurrence of the key (form reader).
template <class S, class V>
QueryField<S> optional_list(std::string key, std::optional<std::vector<V>> S::*member,
                            std::type_identity_t<TextParser<V>> parse = detail::default_parser<V>()) {
    return detail::make_field<S, V>(std::move(key), Presence::Optional, true, std::move(parse),
                                    [member](S& s, V v) {
                                        if (!(s.*member)) (s.*member).emplace();
                                        (s.*member)->push_back(std::move(v));
                                    });
}

// The fields of a sub-record whose keys sit beside the record's own.
template <class S, class Sub>
QueryFields<S> flatten(Sub S::*member, const QueryFields<Sub>& sub_fields) {
    QueryFields<S> out;
    for (const auto& sf : sub_fields) {
        QueryField<S> f;
        f.key = sf.key;
        f.presence = sf.presence;
        f.list = sf.list;
        f.deferred = true;
        f.store = [member, store = sf.store](S& s, std::string_view text) { return store(s.*member, text); };
        out.push_back(std::move(f));
    }
    return out;
}

// Joins fields and field lists, in declaration order.
template <class S, class... Parts>
QueryFields<S> query_fields(Parts&&... parts) {
    QueryFields<S> out;
    (detail::append_fields<S>(out, std::forward<Parts>(parts)), ...);
    return out;
}

namespace detail {

struct FieldInfo {
    std::string_view key;
    Presence presence;
    bool list;
    bool deferred;
};
using StoreAt = std::function<std::optional<std::string>(std::size_t field, std::string_view text)>;

// Both return the failure detail, or nothing when every key was stored.
std::optional<std::string> read_query(std::string_view raw, std::span<const FieldInfo> fields, const StoreAt& store);
std::optional<std::string> read_form_query(std::string_view raw, std::span<const FieldInfo> fields,
                                           const StoreAt& store);

template <class S, class Core>
Expected<S, Response> run_reader(std::string_view raw, const QueryFields<S>& fields, Core core) {
    std::vector<FieldInfo> info;
    info.reserve(fields.size());
    for (const auto& f : fields) info.push_back({f.key, f.presence, f.list, f.deferred});
    S record{};
    auto failure = core(raw, info, [&](std::size_t i, std::string_view text) { return fields[i].store(record, text); });
    if (failure) return unexpected(query_rejection(*failure));
    return record;
}

}  // namespace detail

// The plain reader: a repeated key is a "duplicate field"; an empty value is converted (and fails for numbers).
template <class S>
Expected<S, Response> read_query(std::string_view raw_query, const QueryFields<S>& fields) {
    return detail::run_reader(raw_query, fields, &detail::read_query);
}

// The form reader: repeated keys fill list fields; a single-valued key given
// twice is an "unsupported value"; a key given once with an empty value is absent.
template <class S>
Expected<S, Response> read_form_query(std::string_view raw_query, const QueryFields<S>& fields) {
    return detail::run_reader(raw_query, fields, &detail::read_form_query);
}

// ---- integer reading ----

namespace detail {
enum class IntError { Empty, InvalidDigit, PosOverflow, NegOverflow };
std::string int_error_text(IntError e);
}  // namespace detail

template <class V>
Expected<V, std::string> parse_integer(std::string_view text) {
    static_assert(std::is_integral_v<V> && !std::is_same_v<V, bool>);
    using detail::IntError;
    auto fail = [](IntError e) -> Expected<V, std::string> { return unexpected(detail::int_error_text(e)); };
    if (text.empty()) return fail(IntError::Empty);
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || (std::is_signed_v<V> && digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
        if (digits.empty()) return fail(IntError::InvalidDigit);  // a lone sign
    }
    // Left to right, like the standard reader: the first bad digit or the
    // first overflow decides the reason.
    V value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail(IntError::InvalidDigit);
        V d = static_cast<V>(c - '0');
        if (negative) {
            if (value < (std::numeric_limits<V>::min() + d) / 10) return fail(IntError::NegOverflow);
            value = static_cast<V>(value * 10 - d);
        } else {
            if (value > (std::numeric_limits<V>::max() - d) / 10) return fail(IntError::PosOverflow);
            value = static_cast<V>(value * 10 + d);
        }
    }
    return value;
}

}  // namespace platform::http
