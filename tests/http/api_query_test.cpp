// The API's query records read by both readers: every answer text, and
// the JSON forms of Pagination and PaginatedResult.
#include "platform/common/asio.h"  // before any Asio header

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/api/best/best.h"
#include "src/api/events/events.h"
#include "src/api/http/http.h"
#include "src/api/http/paginated_result.h"
#include "src/api/season/season.h"
#include "platform/http/query.h"
#include "src/shared_types/enums.h"
#include "src/shared_types/pagination.h"

namespace http = platform::http;
using tolvane_backend::api::http::PaginatedResult;
using tolvane_backend::shared_types::Pagination;
using tolvane_backend::shared_types::SpeedCategory;

namespace {

// The API's own query records.
using tolvane_backend::api::best::BestsQuery;
using tolvane_backend::api::events::EventQuery;
using tolvane_backend::api::events::SingleEventQuery;
using tolvane_backend::api::http::LapQuery;
using tolvane_backend::api::season::SeasonStandingQuery;
// The readers built below keep a reference to these descriptions instead of a copy. Binding them
// at namespace scope keeps them valid for the whole run of every test.
const auto& kEventQuery = EventQuery::fields();
const auto& kSingleEventQuery = SingleEventQuery::fields();
const auto& kLapQuery = LapQuery::fields();
const auto& kSeasonStandingQuery = SeasonStandingQuery::fields();
const auto& kBestsQuery = BestsQuery::fields();

// An absent value prints as "-", so it cannot be mistaken for a given 0 or for a default.
template <class T>
std::string show(const std::optional<T>& v) {
    return v ? fmt::format("{}", *v) : "-";
}

// page and limit are printed directly because they hold a value even when the query names neither:
// an empty query shows page=0 limit=100. Only last can be absent.
std::string describe(const EventQuery& q) {
    return fmt::format("season={} driver={} track={} page={} limit={} last={}", show(q.season), show(q.driver),
                       show(q.track), q.pagination.page, q.pagination.limit, show(q.pagination.last));
}
std::string describe(const SingleEventQuery& q) { return fmt::format("id={}", q.id); }
std::string describe(const LapQuery& q) { return fmt::format("event={} driver={} lap={}", q.event, q.driver, q.lap); }
// The driver list prints through fmt/ranges.h, so driver=3&driver=5 shows as [3, 5]. An absent
// list prints "-", which keeps it apart from an empty one.
std::string describe(const SeasonStandingQuery& q) {
    return fmt::format("id={} driver={}", show(q.id), q.driver ? fmt::format("{}", *q.driver) : "-");
}
std::string describe(const BestsQuery& q) {
    return fmt::format("track={} category={} event={} driver={} count={}", show(q.track),
                       q.category ? std::string(q.category->text()) : "-", show(q.event), show(q.driver),
                       show(q.count));
}

// "ok <fields>" or the detail text after "Failed to deserialize query string: ".
template <class S>
std::string outcome(const platform::Expected<S, http::Response>& read) {
    // The overload is picked by the record type. The records live in other namespaces, so
    // argument-dependent lookup does not search here: a describe for a new record must be declared
    // above this template to be found.
    if (read) return "ok " + describe(*read);
    const auto& res = read.error();
    // These are EXPECT checks because the ASSERT forms return without a value and do not compile
    // in a function that returns a string.
    EXPECT_EQ(res.status, 400u);
    EXPECT_EQ(res.content_type, "text/plain; charset=utf-8");
    const std::string prefix = "Failed to deserialize query string: ";
    EXPECT_EQ(res.body.substr(0, prefix.size()), prefix);
    return res.body.substr(prefix.size());
}

// Wraps the reader in a std::function so that readers of different record types fit into one table
// of cases. The lambda holds the fields by reference, so they must outlive the returned function.
template <class S>
std::function<std::string(std::string_view)> plain(const http::QueryFields<S>& fields) {
    return [&fields](std::string_view q) { return outcome(http::read_query(q, fields)); };
}
template <class S>
std::function<std::string(std::string_view)> form(const http::QueryFields<S>& fields) {
    return [&fields](std::string_view q) { return outcome(http::read_form_query(q, fields)); };
}

// record only labels a failure; read decides which reader and which record type handle the query.
struct Case {
    const char* record;
    std::function<std::string(std::string_view)> read;
    std::string query;
    std::string expected;
};

// A std::string and not a bare literal, since the cases append it to a literal with +, which needs
// a string object on one side. The names must stay in the order the message lists them.
const std::string kCategories = ", expected one of `Unknown`, `S+`, `S`, `A+`, `A`, `B`, `B+`, `C`";

}  // namespace

TEST(QueryReaders, AnswerEveryQueryAsDeclared) {
    // Errors in page, limit and last wait until the other keys are done: page=x&season=y reports
    // season. The first such error is the one kept, so page=x&page=2 reports the bad digit and not
    // the duplicate. Even a duplicate waits: page=1&season=y&page=2 still reports season.
    const auto events = plain(kEventQuery);
    // The id is a signed 64-bit number: -9223372036854775808 is accepted, while one less is too
    // small and 9223372036854775808 is too large.
    const auto single = plain(kSingleEventQuery);
    // Driver and lap are 16-bit, so 40000 exceeds 32767. A plus sign is accepted by the number
    // parser, but only as %2B: event=%2B1 reads as 1, whereas event=+1 decodes to a space before
    // the digit and fails. A bad value wins over a missing key, so lap=x reports lap and not
    // event.
    const auto lap = plain(kLapQuery);
    // The only record here read by the form reader, which gathers repeated keys before converting
    // them. driver=3&id=7&driver=-4 gives [3, -4] although id stands between. List errors carry
    // the index, as in driver[1] for driver=3&driver=x. A lone empty value counts as absent, but
    // an empty one among several is converted and fails.
    const auto standings = form(kSeasonStandingQuery);
    // The message quotes the decoded value: category=S+ is reported as "S " with a space, and the
    // invalid UTF-8 byte %FF as the replacement character, written as its three bytes.
    const auto bests = plain(kBestsQuery);
    const Case cases[] = {
        // No query string: absent keys and page defaults; the first required key is missing.
        {"EventQuery", events, "", "ok season=- driver=- track=- page=0 limit=100 last=-"},
        {"SingleEventQuery", single, "", "missing field `id`"},
        {"LapQuery", lap, "", "missing field `event`"},
        {"SeasonStandingQuery", standings, "", "ok id=- driver=-"},
        {"BestsQuery", bests, "", "ok track=- category=- event=- driver=- count=-"},

        {"EventQuery", events, "season=2&driver=-5&track=3&page=4&limit=0&last=7",
         "ok season=2 driver=-5 track=3 page=4 limit=0 last=7"},
        {"EventQuery", events, "limit=%2B5&page=18446744073709551615",
         "ok season=- driver=- track=- page=18446744073709551615 limit=5 last=-"},
        // Keys match exactly; unknown keys, empty pairs and stray '&' are ignored.
        {"EventQuery", events, "Season=x&foo=bar&&season=1&", "ok season=1 driver=- track=- page=0 limit=100 last=-"},
        {"SingleEventQuery", single, "ID=5", "missing field `id`"},
        {"SingleEventQuery", single, "page=2&id=5&foo", "ok id=5"},

        // The plain reader converts an empty value, and refuses a repeated key.
        {"EventQuery", events, "season=", "season: cannot parse integer from empty string"},
        {"EventQuery", events, "track", "track: cannot parse integer from empty string"},
        {"EventQuery", events, "driver=3&driver=5", "duplicate field `driver`"},
        {"EventQuery", events, "season=x&season=1", "season: invalid digit found in string"},
        {"SingleEventQuery", single, "id=1&id=1", "duplicate field `id`"},

        // Integer ranges, both ways; a raw '+' is a space.
        {"LapQuery", lap, "event=1&driver=2&lap=40000", "lap: number too large to fit in target type"},
        {"LapQuery", lap, "event=1&driver=-40000&lap=1", "driver: number too small to fit in target type"},
        {"LapQuery", lap, "event=1&driver=-5&lap=1", "ok event=1 driver=-5 lap=1"},
        {"LapQuery", lap, "event=%2B1&driver=2&lap=3", "ok event=1 driver=2 lap=3"},
        {"LapQuery", lap, "event=+1&driver=2&lap=3", "event: invalid digit found in string"},
        {"SingleEventQuery", single, "id=9223372036854775808", "id: number too large to fit in target type"},
        {"SingleEventQuery", single, "id=-9223372036854775809", "id: number too small to fit in target type"},
        {"SingleEventQuery", single, "id=-9223372036854775808", "ok id=-9223372036854775808"},
        // Missing keys in declaration order, after every given value converted.
        {"LapQuery", lap, "lap=3&driver=2", "missing field `event`"},
        {"LapQuery", lap, "event=1&lap=3", "missing field `driver`"},
        {"LapQuery", lap, "event=1&driver=2", "missing field `lap`"},
        {"LapQuery", lap, "lap=x", "lap: invalid digit found in string"},

        // Page keys: held to the end, reported without the key.
        {"EventQuery", events, "page=abc", "invalid digit found in string"},
        {"EventQuery", events, "page=-1", "invalid digit found in string"},
        {"EventQuery", events, "page=+3", "invalid digit found in string"},
        {"EventQuery", events, "last=", "cannot parse integer from empty string"},
        {"EventQuery", events, "limit=18446744073709551616", "number too large to fit in target type"},
        {"EventQuery", events, "page=1&page=2", "duplicate field `page`"},
        {"EventQuery", events, "limit=1&limit=1", "duplicate field `limit`"},
        {"EventQuery", events, "page=x&page=2", "invalid digit found in string"},
        {"EventQuery", events, "page=x&season=y", "season: invalid digit found in string"},
        {"EventQuery", events, "page=1&season=y&page=2", "season: invalid digit found in string"},
        {"EventQuery", events, "page=1&limit=x&page=2", "invalid digit found in string"},

        // Speed categories by exact name; the plus must be sent as %2B.
        {"BestsQuery", bests, "category=S%2B", "ok track=- category=S+ event=- driver=- count=-"},
        {"BestsQuery", bests, "count=5&category=B%2B&event=-1&driver=2&track=1",
         "ok track=1 category=B+ event=-1 driver=2 count=5"},
        {"BestsQuery", bests, "category=S+", "category: unknown variant `S `" + kCategories},
        {"BestsQuery", bests, "category=s", "category: unknown variant `s`" + kCategories},
        {"BestsQuery", bests, "category=", "category: unknown variant ``" + kCategories},
        {"BestsQuery", bests, "category=%FF", "category: unknown variant `\xEF\xBF\xBD`" + kCategories},

        // The form reader: lists from repeated keys, a lone empty value is absent.
        {"SeasonStandingQuery", standings, "driver=3&driver=5", "ok id=- driver=[3, 5]"},
        {"SeasonStandingQuery", standings, "driver=4", "ok id=- driver=[4]"},
        {"SeasonStandingQuery", standings, "driver=3&id=7&driver=-4", "ok id=7 driver=[3, -4]"},
        {"SeasonStandingQuery", standings, "id=&driver=", "ok id=- driver=-"},
        {"SeasonStandingQuery", standings, "id=1&id=2", "id: unsupported value"},
        {"SeasonStandingQuery", standings, "id=1&id=", "id: unsupported value"},
        {"SeasonStandingQuery", standings, "id=x", "id: invalid digit found in string"},
        {"SeasonStandingQuery", standings, "driver=3&driver=x", "driver[1]: invalid digit found in string"},
        {"SeasonStandingQuery", standings, "driver=x", "driver[0]: invalid digit found in string"},
        {"SeasonStandingQuery", standings, "driver=&driver=3", "driver[0]: cannot parse integer from empty string"},
        {"SeasonStandingQuery", standings, "driver=40000", "driver[0]: number too large to fit in target type"},
        {"SeasonStandingQuery", standings, "foo=1&ID=2", "ok id=- driver=-"},
        // Keys are read in the order they first appear.
        {"SeasonStandingQuery", standings, "driver=x&id=1&id=2", "driver[0]: invalid digit found in string"},
        {"SeasonStandingQuery", standings, "id=1&driver=x&id=2", "id: unsupported value"},
    };
    // The trace names the record and the query, since all cases share one EXPECT line. A mismatch
    // does not stop the loop, so a single run shows every case that differs.
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} \"{}\"", c.record, c.query));
        EXPECT_EQ(c.read(c.query), c.expected);
    }
}

// For an optional key the form reader takes a lone empty value as absent. For a required one it
// converts the value, so id= reports an empty integer, while a query without the key reports a
// missing field.
TEST(QueryReaders, FormReaderReadsARequiredKeyGivenEmpty) {
    struct Required {
        std::int16_t id = 0;
    };
    const auto fields = http::query_fields<Required>(http::required("id", &Required::id));
    auto read = http::read_form_query("id=", fields);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().body, "Failed to deserialize query string: id: cannot parse integer from empty string");
    EXPECT_EQ(http::read_form_query("", fields).error().body, "Failed to deserialize query string: missing field `id`");
}

TEST(PaginationJson, WritesNumbersAsStrings) {
    // ordered_json keeps the keys in the order they were written, which the exact text relies on;
    // the plain json type would sort them to last, limit, page. An absent last is written as null
    // and not left out.
    EXPECT_EQ(nlohmann::ordered_json(Pagination{}).dump(), R"({"page":"0","limit":"100","last":null})");
    // The largest unsigned 64-bit value survives as a string, where a reader that keeps JSON
    // numbers as doubles would round it.
    EXPECT_EQ(nlohmann::ordered_json(Pagination{2, 1000, UINT64_MAX}).dump(),
              R"({"page":"2","limit":"1000","last":"18446744073709551615"})");
}

TEST(PaginationJson, PaginatedResultHoldsDataThenPagination) {
    // Only the pagination numbers become strings; the elements keep their own JSON form. A last of
    // 0 is a given value and prints as "0", not null.
    PaginatedResult<int> page{{1, -2}, Pagination{0, 1, 0}};
    EXPECT_EQ(nlohmann::ordered_json(page).dump(),
              R"({"data":[1,-2],"pagination":{"page":"0","limit":"1","last":"0"}})");
    // An empty page still writes data as [] and keeps its pagination, so a reader finds both keys
    // in either case.
    PaginatedResult<int> empty{{}, Pagination{7, 100, 3}};
    EXPECT_EQ(nlohmann::ordered_json(empty).dump(),
              R"({"data":[],"pagination":{"page":"7","limit":"100","last":"3"}})");
}
