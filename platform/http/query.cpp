/*
 * Decodes a query string into key/value pairs and hands the values to a store callback by field
 * index, so the code here needs no knowledge of the record's type. The two readers share the
 * splitting, key lookup and missing-field check, and differ in how they treat repeated and empty
 * values. Each stops at its first failure and returns the text that query_rejection wraps in a 400
 * answer. Absent keys are looked for last, so a bad value is reported ahead of a missing field.
 */
#include "platform/http/query.h"
#include "platform/common/text.h"
#include "platform/common/utf8.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace platform::http {

namespace {

// Returns -1 for a character that is not a hex digit, which percent_decode tests before it
// combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


struct Pair {
    std::string key;
    std::string value;
};

// Keys are decoded like values, so an escaped spelling still finds its field: "%6Cap" is looked up
// as "lap".
std::vector<Pair> split_form(std::string_view raw) {
    std::vector<Pair> pairs;
    text::for_each_pair(raw, [&](std::string_view key, std::string_view value) {
        pairs.push_back({form_decode(key), form_decode(value)});
    });
    return pairs;
}

std::optional<std::size_t> find_field(std::span<const detail::FieldInfo> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) return i;
    }
    return std::nullopt;
}

// Conversion failures name the key, except those of a flattened sub-record.
std::string with_key(const detail::FieldInfo& f, std::string_view key_text, std::string reason) {
    if (f.deferred) return reason;
    return fmt::format("{}: {}", key_text, reason);
}

// Walks the fields in declaration order, so of several absent keys the one declared first is
// named.
std::optional<std::string> first_missing(std::span<const detail::FieldInfo> fields, const std::vector<bool>& seen) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].presence == Presence::Required && !seen[i]) {
            return fmt::format("missing field `{}`", fields[i].key);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plus_is_space) {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Together with the loop's own ++i this moves past the '%' and both digits.
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Repair waits for the whole byte string because one character may span several escapes, as
    // "%C3%A9" does.
    return platform::utf8::lossy(bytes);
}

Response query_rejection(std::string_view detail) {
    return Response::text(400, fmt::format("Failed to deserialize query string: {}", detail));
}

namespace detail {

std::string int_error_text(IntError e) {
    switch (e) {
        case IntError::Empty: return "cannot parse integer from empty string";
        case IntError::InvalidDigit: return "invalid digit found in string";
        case IntError::PosOverflow: return "number too large to fit in target type";
        case IntError::NegOverflow: return "number too small to fit in target type";
    }
    return "invalid digit found in string";
}

std::optional<std::string> read_query(std::string_view raw, std::span<const FieldInfo> fields, const StoreAt& store) {
    std::vector<bool> seen(fields.size(), false);
    std::vector<std::pair<std::size_t, std::string>> held;  // flattened keys, converted at the end

    auto take = [&](std::size_t i, std::string_view value) -> std::optional<std::string> {
        // Tested before converting, so a repeat fails as a duplicate even if its value is
        // malformed.
        if (seen[i]) return fmt::format("duplicate field `{}`", fields[i].key);
        seen[i] = true;
        if (auto reason = store(i, value)) return with_key(fields[i], fields[i].key, std::move(*reason));
        return std::nullopt;
    };

    for (auto& [key, value] : split_form(raw)) {
        auto i = find_field(fields, key);
        if (!i) continue;
        if (fields[*i].deferred) {
            // Held values are stored after the loop, so a failure in a plain field is reported
            // first even when the flattened key came earlier.
            held.emplace_back(*i, std::move(value));
            continue;
        }
        if (auto failure = take(*i, value)) return failure;
    }
    for (auto& [i, value] : held) {
        if (auto failure = take(i, value)) return failure;
    }
    return first_missing(fields, seen);
}

std::optional<std::string> read_form_query(std::string_view raw, std::span<const FieldInfo> fields,
                                           const StoreAt& store) {
    // Values gathered per key, keys in the order of their first occurrence.
    std::vector<std::pair<std::size_t, std::vector<std::string>>> groups;
    // "lap=1&driver=2&lap=3" becomes two groups: lap with 1 and 3, then driver with 2. Failures
    // are therefore met in group order, not strictly in query order.
    for (auto& [key, value] : split_form(raw)) {
        auto i = find_field(fields, key);
        if (!i) continue;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == *i; });
        if (g == groups.end()) {
            groups.push_back({*i, {}});
            // push_back may move the vector's storage, so the iterator is taken afresh.
            g = std::prev(groups.end());
        }
        g->second.push_back(std::move(value));
    }

    std::vector<bool> seen(fields.size(), false);
    for (auto& [i, values] : groups) {
        const auto& f = fields[i];
        // A key given once with nothing after '=' is left out, unless it must be there.
        if (values.size() == 1 && values[0].empty() && f.presence != Presence::Required) continue;
        if (f.list) {
            for (std::size_t n = 0; n < values.size(); ++n) {
                if (auto reason = store(i, values[n])) {
                    return with_key(f, fmt::format("{}[{}]", f.key, n), std::move(*reason));
                }
            }
        } else {
            if (values.size() > 1) return with_key(f, f.key, "unsupported value");
            if (auto reason = store(i, values[0])) return with_key(f, f.key, std::move(*reason));
        }
        // The skip above leaves this false, which first_missing accepts because such a field is
        // not Required.
        seen[i] = true;
    }
    return first_missing(fields, seen);
}

}  // namespace detail

}  // namespace platform::http
