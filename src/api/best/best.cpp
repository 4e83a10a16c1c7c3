#include "src/api/best/best.h"

#include "src/api/best/openapi.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "src/diagnostics.h"

namespace tolvane_backend::api::best {

namespace http = platform::http;
namespace asio = boost::asio;
namespace best_records = tolvane_db::entity::best_records;
namespace drivers = tolvane_db::entity::drivers;

const http::QueryFields<BestQuery>& BestQuery::fields() {
    static const auto f = http::query_fields<BestQuery>(
        http::optional("track", &BestQuery::track),
        http::optional("category", &BestQuery::category, shared_types::parse_speed_category),
        http::optional("event", &BestQuery::event), http::optional("driver", &BestQuery::driver));
    return f;
}

const http::QueryFields<BestsQuery>& BestsQuery::fields() {
    static const auto f = http::query_fields<BestsQuery>(
        http::optional("track", &BestsQuery::track),
        http::optional("category", &BestsQuery::category, shared_types::parse_speed_category),
        http::optional("event", &BestsQuery::event), http::optional("driver", &BestsQuery::driver),
        http::optional("count", &BestsQuery::count));
    return f;
}

namespace {

using tolvane_db::Statement;

// " WHERE ..." of the filters, in the order track, event, driver, category;
// an absent filter stands as TRUE. Placeholders count from $1.
Statement filter_clause(const BestFilters& f) {
    Statement st;
    std::string where;
    auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
    auto equals = [&](const char* column, const auto& value) {
        if (!value) return add("TRUE");
        st.params.emplace_back(*value);
        add(fmt::format("\"{}\" = ${}", column, st.params.size()));
    };
    equals("track", f.track);
    equals("event", f.event);
    equals("driver", f.driver);
    if (!f.category) {
        add("TRUE");
    } else {
        const auto filter = f.category->filter();
        const int first = static_cast<int>(st.params.size()) + 1;
        st.params.emplace_back(filter.lower);
        st.params.emplace_back(filter.upper);
        st.params.emplace_back(filter.outside);
        add(shared_types::speed_filter_sql("\"speed\"", first));
    }
    st.sql = std::move(where);
    return st;
}

// Equal times in a fixed order, so that the same rows always answer alike:
// the record set first (earlier event, then lap) comes first.
constexpr std::string_view kTieOrder =
    "\"event\" ASC, \"lap\" ASC, \"driver\" ASC, \"track\" ASC, \"sector\" ASC, \"car\" ASC, \"speed\" ASC";

void report_best_records_failure(const platform::pg::Error& error) {
    diagnostics::warning("Error retrieving best records from database: " + diagnostics::pretty_debug_form(error));
}

std::vector<BestData> to_best_data(const std::vector<BestRecord>& rows) {
    std::vector<BestData> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(BestData::from(row));
    return out;
}

// Rows read by `st`; a failure is reported and reads as no rows.
asio::awaitable<std::vector<BestRecord>> read_rows(platform::pg::Pool& db, const Statement& st) {
    auto result = co_await db.query(st.sql, st.params);
    if (!result) {
        report_best_records_failure(result.error());
        co_return std::vector<BestRecord>{};
    }
    std::vector<BestRecord> rows;
    rows.reserve(result->size());
    tolvane_db::entity::ModelReader<BestRecord::Entity> read;
    for (const auto& row : *result) {
        auto record = read(row);
        if (!record) {
            report_best_records_failure(record.error());
            co_return std::vector<BestRecord>{};
        }
        rows.push_back(std::move(*record));
    }
    co_return rows;
}

bool faster(const BestData& a, const BestData& b) { return a.time < b.time; }

// Sector indexes shown: 0 (the whole lap) to 3.
std::optional<std::size_t> slot_of(const BestData& record) {
    if (record.sector < 0 || record.sector > 3) return std::nullopt;
    return static_cast<std::size_t>(record.sector);
}

// The rows of one sector index, `count` per driver, speed category and car
// (all of them for a negative count): drivers in the order each first holds
// a row of `rows`, within a driver categories and cars ascending, each
// combination its fastest first; then all of them by time, ties kept in
// that order.
std::array<std::vector<BestData>, 4> select_per_combination(const std::vector<BestData>& rows, std::int16_t count) {
    std::array<std::vector<BestData>, 4> lists;
    if (count == 0) return lists;

    std::vector<std::int16_t> driver_order;
    for (const auto& row : rows) {
        if (std::find(driver_order.begin(), driver_order.end(), row.driver) == driver_order.end()) {
            driver_order.push_back(row.driver);
        }
    }
    // Per sector index and driver, per (category, car), the rows in list order.
    using Combination = std::pair<shared_types::SpeedCategoryValue, std::int16_t>;
    std::array<std::map<std::int16_t, std::map<Combination, std::vector<const BestData*>>>, 4> groups;
    for (const auto& row : rows) {
        if (auto slot = slot_of(row)) groups[*slot][row.driver][{row.speed.value(), row.car}].push_back(&row);
    }
    for (std::size_t k = 0; k < lists.size(); ++k) {
        for (auto driver : driver_order) {
            auto found = groups[k].find(driver);
            if (found == groups[k].end()) continue;
            for (const auto& [combination, members] : found->second) {
                const std::size_t take =
                    count < 0 ? members.size() : std::min(members.size(), static_cast<std::size_t>(count));
                for (std::size_t i = 0; i < take; ++i) lists[k].push_back(*members[i]);
            }
        }
        std::stable_sort(lists[k].begin(), lists[k].end(), faster);
    }
    return lists;
}

}  // namespace

void to_json(Json& j, const BestComposite& v) { j = platform::json::object_tree(v); }

void to_json(Json& j, const BestsComposite& v) { j = platform::json::object_tree(v); }

Statement best_record_db_filtered(const BestFilters& filters) {
    Statement st = filter_clause(filters);
    st.sql = tolvane_db::select_from<best_records::Entity>() + st.sql;
    return st;
}

std::vector<BestRecord> filter_bests(std::vector<BestRecord> rows) {
    if (rows.empty()) return rows;
    SpeedCategory lowest = SpeedCategory::from(rows.front().speed);
    for (const auto& row : rows) lowest = std::min(lowest, SpeedCategory::from(row.speed));
    std::erase_if(rows, [&](const BestRecord& row) { return SpeedCategory::from(row.speed) != lowest; });
    return rows;
}

asio::awaitable<std::vector<BestData>> retrieve_best_records(platform::pg::Pool& db, BestFilters filters) {
    Statement st = best_record_db_filtered(filters);
    st.sql += " ORDER BY \"best_records\".\"time\" ASC, " + std::string(kTieOrder);
    auto rows = co_await read_rows(db, st);
    if (filters.category) rows = filter_bests(std::move(rows));
    co_return to_best_data(rows);
}

asio::awaitable<std::vector<BestData>> retrieve_limited_best_records(platform::pg::Pool& db, BestFilters filters) {
    // The fastest row of each group, so the same records always give the same scores.
    Statement st = filter_clause(filters);
    st.sql = "SELECT DISTINCT ON (\"track\", \"driver\", \"car\", \"speed\", \"sector\") " +
             tolvane_db::select_columns<best_records::Entity>() + " FROM \"best_records\"" + st.sql +
             " ORDER BY \"track\", \"driver\", \"car\", \"speed\", \"sector\", \"time\" ASC, " + std::string(kTieOrder);
    auto rows = co_await read_rows(db, st);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const BestRecord& a, const BestRecord& b) { return a.time < b.time; });
    if (filters.category) rows = filter_bests(std::move(rows));
    co_return to_best_data(rows);
}

asio::awaitable<std::vector<Driver>> get_best_drivers(const std::array<std::vector<BestData>, 4>& records,
                                                      platform::pg::Pool& db) {
    std::set<std::int16_t> ids;
    for (const auto& list : records) {
        for (const auto& record : list) ids.insert(record.driver);
    }
    if (ids.empty()) co_return std::vector<Driver>{};
    const platform::pg::Params params{std::vector<std::int16_t>(ids.begin(), ids.end())};
    auto rows = co_await tolvane_db::select_all<drivers::Entity>(db, R"(WHERE "id" = ANY($1) ORDER BY "id")", params);
    if (!rows) {
        diagnostics::warning("Error retrieving driver from database: " + diagnostics::pretty_debug_form(rows.error()));
        co_return std::vector<Driver>{};
    }
    co_return std::move(*rows);
}

asio::awaitable<BestComposite> get_best(const AppState& state, const BestQuery& query) {
    const BestFilters filters{query.track, query.event, query.driver, query.category};
    auto rows = co_await retrieve_best_records(*state.db, filters);
    BestComposite answer;
    // The rows come fastest first: the first of each sector index is its best.
    std::array<std::vector<BestData>, 4> shown;
    for (const auto& row : rows) {
        auto slot = slot_of(row);
        if (slot && !answer.data[*slot]) {
            answer.data[*slot] = row;
            shown[*slot].push_back(row);
        }
    }
    answer.drivers = co_await get_best_drivers(shown, *state.db);
    co_return answer;
}

asio::awaitable<BestsComposite> get_bests(const AppState& state, const BestsQuery& query) {
    const BestFilters filters{query.track, query.event, query.driver, query.category};
    auto rows = co_await retrieve_best_records(*state.db, filters);
    BestsComposite answer;
    if (query.count) {
        answer.data = select_per_combination(rows, *query.count);
    } else {
        for (const auto& row : rows) {
            if (auto slot = slot_of(row)) answer.data[*slot].push_back(row);
        }
    }
    answer.drivers = co_await get_best_drivers(answer.data, *state.db);
    co_return answer;
}

std::vector<Route> routes(const AppState& state) {
    std::vector<Route> out;
    out.push_back(api::get("/api/v3/best", state, Query<BestQuery>{}, &get_best, document<__path_get_best>()));
    out.push_back(api::get("/api/v3/bests", state, Query<BestsQuery>{}, &get_bests, document<__path_get_bests>()));
    return out;
}

}  // namespace tolvane_backend::api::best
