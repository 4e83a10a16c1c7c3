#include "src/api/events/events.h"

#include "src/api/events/openapi.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "src/api/laps/laps.h"
#include "db/src/crud.h"
#include "src/diagnostics.h"
#include "db/src/entity/best_records.h"
#include "db/src/entity/driver_car.h"
#include "db/src/entity/drivers.h"
#include "src/shared_types/points.h"

namespace tolvane_backend::api::events {

namespace asio = boost::asio;
namespace phttp = platform::http;
namespace entity = tolvane_db::entity;
using shared_types::BestData;
using shared_types::DriverInformation;
using shared_types::SpeedCategory;

const phttp::QueryFields<EventQuery>& EventQuery::fields() {
    static const auto f = phttp::query_fields<EventQuery>(
        phttp::optional("season", &EventQuery::season), phttp::optional("driver", &EventQuery::driver),
        phttp::optional("track", &EventQuery::track),
        phttp::flatten(&EventQuery::pagination, shared_types::pagination_query_fields()));
    return f;
}

const phttp::QueryFields<SingleEventQuery>& SingleEventQuery::fields() {
    static const auto f = phttp::query_fields<SingleEventQuery>(phttp::required("id", &SingleEventQuery::id));
    return f;
}

void to_json(Json& j, const EventExtended& v) { j = platform::json::object_tree(v); }

void to_json(Json& j, const BestContainer& v) { j = platform::json::object_tree(v); }

void to_json(Json& j, const EventInformation& v) { j = platform::json::object_tree(v); }

namespace {

// Most points first; equal points keep their order (the event's driver list).
template <class T, class Points>
void sort_by_points(std::vector<T>& list, Points points) {
    std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) { return points(a) > points(b); });
}

// The value of a read, or nullopt when it failed: reported as one warning
// naming what was read, `what` and `id` ("the drivers of event", 100).
template <class T>
std::optional<T> reported(platform::pg::Result<T> read, std::string_view what, std::int64_t id) {
    if (!read) {
        diagnostics::warning(fmt::format("Error reading {} {} from database: {}", what, id, read.error().message));
        return std::nullopt;
    }
    return std::move(*read);
}

// The row of table E with key `id`; nullopt when there is none or it cannot be read.
template <class E, class Id>
asio::awaitable<std::optional<typename E::Model>> find_row(platform::pg::Pool& db, Id id, std::string_view what) {
    auto read = co_await tolvane_db::find_by_id<E>(db, id);
    auto row = reported(std::move(read), what, id);
    co_return row ? std::move(*row) : std::nullopt;
}

asio::awaitable<std::optional<entity::events::Model>> find_event(platform::pg::Pool& db, std::int64_t id) {
    return find_row<entity::events::Entity>(db, id, "event");
}

}  // namespace

asio::awaitable<std::vector<Standing>> event_standings(platform::pg::Pool& db, const entity::events::Model& event) {
    const auto event_laps = co_await laps::retrieve_laps_from_db(db, event.id);
    const auto points = shared_types::evaluate_event_points_all(event_laps);
    std::vector<Standing> standings;
    for (const auto driver : event.driver_ids.value_or(std::vector<std::int16_t>{})) {
        standings.emplace_back(driver, shared_types::points_of(points, driver));
    }
    sort_by_points(standings, [](const Standing& s) { return s.second; });
    co_return standings;
}

asio::awaitable<http::PaginatedResult<entity::events::Model>> get_event(const AppState& state,
                                                                     const EventQuery& query) {
    http::BaseQuery base;
    base.select = tolvane_db::select_from<entity::events::Entity>();
    std::string where;
    const auto condition = [&](std::string_view format, platform::pg::Param value) {
        base.params.push_back(std::move(value));
        if (!where.empty()) where += " AND ";
        where += fmt::format(fmt::runtime(format), base.params.size());
    };
    if (query.season) condition(R"("season_id" = ${})", *query.season);
    // Overlap with a one-element list: the driver is in the event's list (never when it is NULL).
    if (query.driver) condition(R"("driver_ids" && ${}::smallint[])", std::vector<std::int16_t>{*query.driver});
    if (query.track) condition(R"("track_id" = ${})", *query.track);
    if (!where.empty()) base.select += " WHERE " + where;
    base.order_by = R"(ORDER BY "id" DESC)";
    tolvane_db::entity::ModelReader<entity::events::Entity> read_row;
    co_return co_await http::paginate(*state.db, base, query.pagination, read_row);
}

asio::awaitable<std::optional<EventExtended>> get_event_v3(const AppState& state, const SingleEventQuery& query) {
    auto event = co_await find_event(*state.db, query.id);
    if (!event) co_return std::nullopt;
    auto standings = co_await event_standings(*state.db, *event);
    co_return EventExtended{std::move(*event), std::move(standings)};
}

asio::awaitable<std::optional<std::vector<Standing>>> get_event_standings(const AppState& state,
                                                                          const std::int64_t& id) {
    auto event = co_await find_event(*state.db, id);
    if (!event) co_return std::nullopt;
    co_return co_await event_standings(*state.db, *event);
}

namespace {

using DriverRows = std::unordered_map<std::int16_t, entity::drivers::Model>;
using CarRows = std::unordered_map<std::int16_t, entity::driver_car::Model>;

// The drivers rows of `ids`, by id, from their read. Nothing when the read failed.
std::optional<DriverRows> read_drivers(std::int64_t event, const platform::pg::Result<platform::pg::QueryResult>& read) {
    auto rows = reported(tolvane_db::models<entity::drivers::Entity>(read), "the drivers of event", event);
    if (!rows) return std::nullopt;
    DriverRows by_id;
    for (auto& row : *rows) by_id.emplace(row.id, std::move(row));
    return by_id;
}

// The car each of the listed drivers drove in the event, by driver, from the
// read of `cars_sql`: of several cars the one with the lowest id, so the
// answer never depends on the storage order. Nothing when the read failed.
const std::string& cars_sql() {
    static const std::string sql = tolvane_db::select_from<entity::driver_car::Entity>() +
                                   R"( WHERE "event" = $1 AND "driver" = ANY($2) ORDER BY "driver", "car")";
    return sql;
}
std::optional<CarRows> read_cars(std::int64_t event, const platform::pg::Result<platform::pg::QueryResult>& read) {
    auto rows = reported(tolvane_db::models<entity::driver_car::Entity>(read), "the cars of event", event);
    if (!rows) return std::nullopt;
    CarRows by_driver;
    for (auto& row : *rows) by_driver.emplace(row.driver, std::move(row));  // the first (lowest car) stays
    return by_driver;
}

// The best records on `track` of the speed categories in `categories` and of
// Unknown (every setting outside 1 to 15), by the category rule of the intake.
// A failed read gives none.
asio::awaitable<std::vector<BestData>> read_bests(platform::pg::Pool& db, std::int16_t track,
                                                  const std::unordered_set<SpeedCategory>& categories) {
    static const std::string tail =
        R"(WHERE "track" = $1 AND ()" + shared_types::speed_filter_sql(R"("speed")", 2) + R"( OR "speed" = ANY($5)))";
    std::vector<std::int16_t> settings;  // the settings 1 to 15 of the other categories
    for (std::int16_t s = 1; s <= 15; ++s) {
        if (categories.contains(SpeedCategory::from(s))) settings.push_back(s);
    }
    const auto unknown = SpeedCategory(SpeedCategory::Unknown).filter();
    platform::pg::Params params{track, unknown.lower, unknown.upper, unknown.outside, settings};
    auto read = co_await tolvane_db::select_all<entity::best_records::Entity>(db, tail, params);
    auto rows = reported(std::move(read), "the best records of track", track);
    std::vector<BestData> out;
    if (rows) std::transform(rows->begin(), rows->end(), std::back_inserter(out), &BestData::from);
    co_return out;
}

// One entry per listed driver with its car, category and points, most points
// first; the categories driven are added to `categories`. `rows` and `cars`
// are absent when their read failed. The first driver in list order that
// lacks either decides the refusal: its missing row (400) before its missing
// car (500).
Answer<std::vector<DriverInformation>> driver_list(const std::vector<std::int16_t>& ids,
                                                   const std::optional<DriverRows>& rows,
                                                   const std::optional<CarRows>& cars,
                                                   std::span<const entity::laps::Model> laps,
                                                   std::unordered_set<SpeedCategory>& categories) {
    const auto points = shared_types::evaluate_event_points_all(laps);
    std::vector<DriverInformation> drivers;
    for (const auto id : ids) {
        if (!rows || !rows->contains(id)) return refuse(400, "Bad Request: No driver with this ID exists");
        if (!cars || !cars->contains(id)) return refuse(500, "Internal Error: No car info exists for event");
        const auto& car = cars->at(id);
        const auto category = SpeedCategory::from(car.speed);
        categories.insert(category);
        drivers.push_back(
            DriverInformation{rows->at(id), car.car, category, shared_types::points_of(points, id)});
    }
    sort_by_points(drivers, [](const DriverInformation& d) { return *d.points; });
    return drivers;
}

BestContainer sort_bests(const std::vector<BestData>& records, std::int64_t event,
                         const std::vector<std::int16_t>& drivers) {
    using tolvane_db::entity::sea_orm_active_enums::RecordType;
    BestContainer out;
    for (const auto& r : records) {
        const bool track_level = r.record_type == RecordType::Track;
        if (track_level) out.track.push_back(r);
        if (r.event == event && (track_level || r.record_type == RecordType::Event)) out.event.push_back(r);
        if (r.event == event && std::find(drivers.begin(), drivers.end(), r.driver) != drivers.end()) {
            out.driver.push_back(r);
        }
    }
    return out;
}

// The view of a found event whose driver list is set.
asio::awaitable<Answer<EventInformation>> event_information(platform::pg::Pool& db,
                                                         const entity::events::Model& event) {
    const auto& driver_ids = *event.driver_ids;
    // The track, the laps and each driver's row and car do not wait on each
    // other: one round trip for all. They are taken in the order they decide
    // the answer; what is not taken is never read again.
    tolvane_db::Reads reads;
    const auto track_st = tolvane_db::find_by_id_statement<entity::tracks::Entity>(event.track_id);
    const auto track_read = reads.add(track_st.sql, track_st.params);
    const auto laps_st = laps::event_laps_statement(event.id);
    const auto laps_read = reads.add(laps_st.sql, laps_st.params);
    std::size_t drivers_read = 0;
    std::size_t cars_read = 0;
    if (!driver_ids.empty()) {
        static const std::string drivers_sql =
            tolvane_db::select_from<entity::drivers::Entity>() + R"( WHERE "id" = ANY($1))";
        drivers_read = reads.add(drivers_sql, {driver_ids});
        cars_read = reads.add(cars_sql(), {event.id, driver_ids});
    }
    co_await reads.run(db);

    const auto track_rows = co_await reads.take(track_read);
    auto track = reported(tolvane_db::first_model<entity::tracks::Entity>(track_rows), "track", event.track_id);
    if (!track || !*track) co_return refuse(500, "Internal Error: No track exists for event");

    const auto lap_rows = co_await reads.take(laps_read);
    auto event_laps = laps::event_laps(event.id, lap_rows);

    std::optional<DriverRows> rows;
    std::optional<CarRows> cars;
    if (!driver_ids.empty()) {
        const auto driver_rows = co_await reads.take(drivers_read);
        rows = read_drivers(event.id, driver_rows);
        // Without the first driver's row the answer is decided; its car is not needed.
        if (rows && rows->contains(driver_ids.front())) {
            const auto car_rows = co_await reads.take(cars_read);
            cars = read_cars(event.id, car_rows);
        }
    }
    std::unordered_set<SpeedCategory> categories;
    auto drivers = driver_list(driver_ids, rows, cars, event_laps, categories);
    if (!drivers) co_return platform::unexpected(std::move(drivers).error());

    const auto records = co_await read_bests(db, event.track_id, categories);

    EventInformation info;
    info.id = event.id;
    info.title = event.alias;
    info.type = shared_types::EventType::from(event.type);
    info.track = std::move(**track);
    info.drivers = std::move(*drivers);
    info.season = event.season_id;
    info.laps = std::move(event_laps);
    info.bests = sort_bests(records, event.id, driver_ids);
    co_return info;
}

}  // namespace

asio::awaitable<Answer<EventInformation>> get_event_v4(const AppState& state, const SingleEventQuery& query) {
    auto event = co_await find_event(*state.db, query.id);
    if (!event) co_return refuse(404, "Event not found");
    if (!event->driver_ids) co_return refuse(403, "Event ID invalid");
    co_return co_await event_information(*state.db, *event);
}

std::vector<Route> routes(const AppState& state) {
    return {
        api::get("/api/v2/events", state, Query<EventQuery>{}, &get_event, document<__path_get_event>()),
        api::get("/api/v3/event", state, Query<SingleEventQuery>{}, &get_event_v3, document<__path_get_event_v3>()),
        api::get("/api/v4/event", state, Query<SingleEventQuery>{}, &get_event_v4, document<__path_get_event_v4>()),
        api::get("/api/v3/event/{id}/standings", state, PathParam<std::int64_t>{"id"}, &get_event_standings,
                 document<__path_get_event_standings>()),
    };
}

}  // namespace tolvane_backend::api::events
