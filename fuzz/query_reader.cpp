// Both query-string readers over the API's own query records.
//
// The first byte of the input picks the record, the rest is the raw query
// string; both readers read it. Checks: a refusal is the 400 plain-text answer
// with the reader's prefix and UTF-8 text; what the plain reader reads, the
// form reader reads alike; a record read by either reader, written back as a
// query string, reads again to the same record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/api/best/best.h"
#include "src/api/cars/cars.h"
#include "src/api/driver/driver.h"
#include "src/api/events/events.h"
#include "src/api/http/http.h"
#include "src/api/laps/laps.h"
#include "src/api/season/season.h"
#include "src/api/tracks/tracks.h"
#include "fuzz/check.h"
#include "platform/http/query.h"
#include "src/shared_types/enums.h"
#include "src/shared_types/pagination.h"

namespace {

namespace http = platform::http;
namespace api = tolvane_backend::api;
using tolvane_backend::shared_types::Pagination;
using tolvane_backend::shared_types::SpeedCategory;
using fuzz::check;

// A record's values as the query pairs that state them, in field order.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Scalar values, such as ids and counts, become decimal text. SpeedCategory and Pagination have
// non-template overloads, which win over this template for those types.
template <class T>
void put(Pairs& out, const char* key, const T& value) {
    out.emplace_back(key, std::to_string(value));
}
// Has to stand before the optional and list overloads: they call put on their element, and
// argument-dependent lookup does not search this namespace, so a later declaration would not be
// found for it.
void put(Pairs& out, const char* key, const SpeedCategory& value) { out.emplace_back(key, std::string(value.text())); }
// An absent value yields no pair at all, so that absent stays distinct from a value that is
// present.
template <class T>
void put(Pairs& out, const char* key, const std::optional<T>& value) {
    if (value) put(out, key, *value);
}
// More specialized than the overload above, so an optional list lands here. Each element becomes
// its own pair under the same key: the values 3 and 5 under "driver" give driver=3&driver=5. A
// present but empty list writes nothing, just like an absent one.
template <class T>
void put(Pairs& out, const char* key, const std::optional<std::vector<T>>& values) {
    if (values) {
        for (const auto& value : *values) put(out, key, value);
    }
}
void put(Pairs& out, const char*, const Pagination& page) {  // flattened: its own keys
    put(out, "page", page.page);
    put(out, "limit", page.limit);
    put(out, "last", page.last);
}

// Deduces the record and member types, which lets written() take fields of different types in one
// call.
template <class Q, class M>
std::pair<const char*, M Q::*> at(const char* key, M Q::*member) {
    return {key, member};
}

// The fold over the comma operator runs left to right, so pairs come out in argument order. That
// matters because two Pairs are compared as sequences.
template <class Q, class... M>
Pairs written(const Q& record, std::pair<const char*, M Q::*>... fields) {
    Pairs out;
    (put(out, fields.first, record.*fields.second), ...);
    return out;
}

// The pairs() overloads stand in for comparing records: both comparisons below go through them, so
// a field left out here would go unchecked, with no error to show for it.
Pairs pairs(const api::best::BestQuery& q) {
    using Q = api::best::BestQuery;
    return written(q, at("track", &Q::track), at("category", &Q::category), at("event", &Q::event),
                   at("driver", &Q::driver));
}
Pairs pairs(const api::best::BestsQuery& q) {
    using Q = api::best::BestsQuery;
    return written(q, at("track", &Q::track), at("category", &Q::category), at("event", &Q::event),
                   at("driver", &Q::driver), at("count", &Q::count));
}
Pairs pairs(const api::cars::CarQuery& q) { return written(q, at("id", &api::cars::CarQuery::id)); }
Pairs pairs(const api::driver::DriverStatsQuery& q) { return written(q, at("id", &api::driver::DriverStatsQuery::id)); }
Pairs pairs(const api::events::EventQuery& q) {
    using Q = api::events::EventQuery;
    // The key is empty because the Pagination overload of put ignores it and writes its own three.
    return written(q, at("season", &Q::season), at("driver", &Q::driver), at("track", &Q::track),
                   at("", &Q::pagination));
}
Pairs pairs(const api::events::SingleEventQuery& q) { return written(q, at("id", &api::events::SingleEventQuery::id)); }
Pairs pairs(const api::http::LapQuery& q) {
    using Q = api::http::LapQuery;
    return written(q, at("event", &Q::event), at("driver", &Q::driver), at("lap", &Q::lap));
}
Pairs pairs(const api::laps::MultiLapsQuery& q) {
    using Q = api::laps::MultiLapsQuery;
    return written(q, at("event", &Q::event), at("driver", &Q::driver), at("", &Q::pagination));
}
Pairs pairs(const api::season::SeasonQuery& q) { return written(q, at("id", &api::season::SeasonQuery::id)); }
Pairs pairs(const api::season::SeasonStandingQuery& q) {
    using Q = api::season::SeasonStandingQuery;
    return written(q, at("id", &Q::id), at("driver", &Q::driver));
}
Pairs pairs(const api::tracks::TrackQuery& q) { return written(q, at("track", &api::tracks::TrackQuery::track)); }

// Every byte but the unreserved ones as %XX.
std::string query_string(const Pairs& pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view text) {
        for (char c : text) {
            // Unsigned, since a negative char would make the shift below index outside kHex. The
            // byte 0xC3 gives 12 and 3, hence "%C3".
            const auto b = static_cast<unsigned char>(c);
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~') {
                out += c;
            } else {
                out += '%';
                out += kHex[b >> 4];
                out += kHex[b & 15];
            }
        }
    };
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Still empty only before the first pair, because each pair adds at least its '='. No
        // pairs at all give an empty string.
        if (!out.empty()) out += '&';
        encode(out, key);
        out += '=';
        encode(out, value);
    }
    return out;
}

void check_refusal(const http::Response& answer, std::string_view raw) {
    constexpr std::string_view kPrefix = "Failed to deserialize query string: ";
    check(answer.status == 400, "a refused query string is answered 400", raw);
    check(answer.content_type == "text/plain; charset=utf-8", "a refusal is plain UTF-8 text", raw);
    // The size test rejects a body that is the prefix alone, with no detail after it.
    check(answer.body.starts_with(kPrefix) && answer.body.size() > kPrefix.size(),
          "a refusal begins with the reader's prefix and names a detail", answer.body);
    check(fuzz::is_utf8(answer.body), "a refusal is UTF-8", answer.body);
}

enum class Reader { Plain, Form };

// Both readers get the same field description from the record type, so a difference in result
// comes from the readers themselves.
template <class Q>
platform::Expected<Q, http::Response> read(Reader reader, std::string_view raw) {
    return reader == Reader::Plain ? http::read_query(raw, Q::fields()) : http::read_form_query(raw, Q::fields());
}

// Reads the text back with the reader that produced the record: a list of several values is
// written with a repeated key, which the plain reader refuses. Comparing the pairs means the
// record types need no equality operator.
template <class Q>
void check_round_trip(Reader reader, const Q& record) {
    const auto written = pairs(record);
    const auto text = query_string(written);
    const auto again = read<Q>(reader, text);
    check(again.has_value(), "a record written as a query string reads again", text);
    check(pairs(*again) == written, "a record written as a query string reads to the same record", text);
}

// The comparison runs one way only: whatever the plain reader accepts, the form reader must accept
// with equal pairs, while the form reader may accept more. Each accepted record is then
// round-tripped through its own reader.
template <class Q>
void probe(std::string_view raw) {
    const auto plain = read<Q>(Reader::Plain, raw);
    const auto form = read<Q>(Reader::Form, raw);
    if (!plain) check_refusal(plain.error(), raw);
    if (!form) check_refusal(form.error(), raw);
    if (plain) {
        // The form reader differs only on what the plain one refuses: repeated keys and empty values.
        check(form.has_value() && pairs(*form) == pairs(*plain), "the form reader reads what the plain reader reads",
              raw);
        check_round_trip(Reader::Plain, *plain);
    }
    if (form) check_round_trip(Reader::Form, *form);
}

using Probe = void (*)(std::string_view);
// The position in this table is what the input's first byte selects, so reordering or adding
// entries changes which record a saved input reaches. A new entry needs a pairs() overload and a
// static fields() on its type.
constexpr Probe kRecords[] = {
    &probe<api::best::BestQuery>,       &probe<api::best::BestsQuery>,          &probe<api::cars::CarQuery>,
    &probe<api::driver::DriverStatsQuery>, &probe<api::events::EventQuery>,     &probe<api::events::SingleEventQuery>,
    &probe<api::http::LapQuery>,        &probe<api::laps::MultiLapsQuery>,      &probe<api::season::SeasonQuery>,
    &probe<api::season::SeasonStandingQuery>, &probe<api::tracks::TrackQuery>,
};
constexpr std::size_t kRecordCount = sizeof kRecords / sizeof kRecords[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is nothing to pick a record by. One byte alone is valid and
    // probes the empty query string.
    if (size == 0) return 0;
    // With eleven records, the input "0page=2" starts with byte 48, and 48 % 11 = 4 picks
    // EventQuery, which then reads "page=2".
    kRecords[data[0] % kRecordCount](fuzz::as_text(data + 1, size - 1));
    return 0;
}
