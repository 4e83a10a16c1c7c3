#include "src/best_check/best_check.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "db/src/crud.h"
#include "src/smartrace/rows.h"

namespace tolvane_backend::best_check {

namespace {

namespace asio = boost::asio;
using platform::Unit;
using platform::pg::Connection;
using platform::pg::Result;
using tolvane_db::entity::Set;
namespace best_records = tolvane_db::entity::best_records;

bool same_key(const BestRecord& a, const BestRecord& b) {
    return a.track == b.track && a.sector == b.sector && a.driver == b.driver && a.car == b.car &&
           a.speed == b.speed && a.event == b.event;
}

// The working set: the rows read under the track's lock, kept in step with
// every write of the check, so that the writers' own look-ups need no query.
using Rows = std::vector<BestRecord>;

// The first of the fastest rows that `keep` accepts, in `better` order.
const BestRecord* pick(const Rows& rows, const std::function<bool(const BestRecord&)>& keep,
                       const std::function<bool(const BestRecord&, const BestRecord&)>& better) {
    const BestRecord* chosen = nullptr;
    for (const auto& row : rows) {
        if (keep(row) && (!chosen || better(row, *chosen))) chosen = &row;
    }
    return chosen;
}

bool faster(const BestRecord& a, const BestRecord& b) { return a.time < b.time; }

bool in_list(RecordType level, const BestRecord& row, const Subject& subject) {
    if (!subject.filter.matches(row.speed)) return false;
    switch (level) {
        case RecordType::Track:
            return row.track == subject.track && row.record_type == RecordType::Track;
        case RecordType::Event:
            return row.event == subject.event &&
                   (row.record_type == RecordType::Event || row.record_type == RecordType::Track);
        case RecordType::Driver:
            return row.event == subject.event && row.driver == subject.driver && row.record_type != RecordType::Car;
        case RecordType::Car:
            return row.event == subject.event && row.driver == subject.driver && row.car == subject.car;
    }
    return false;
}

std::vector<BestRecord> list_of(RecordType level, const Rows& rows, const Subject& subject) {
    std::vector<BestRecord> out;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(out),
                 [&](const BestRecord& row) { return in_list(level, row, subject); });
    return out;
}

// Every row any level or writer of the check may look at: the track's Track
// rows and the event's Track and Event rows of the category, and all of the
// driver's rows in the event of the category.
asio::awaitable<Result<Rows>> load_rows(Connection& conn, const Subject& subject) {
    static const std::string tail =
        "WHERE " + shared_types::speed_filter_sql("speed", 1) +
        " AND ((track = $4 AND record_type = 'track')"
        " OR (event = $5 AND (record_type IN ('track', 'event') OR driver = $6)))";
    platform::pg::Params params{subject.filter.lower, subject.filter.upper, subject.filter.outside,
                                subject.track,        subject.event,        subject.driver};
    co_return co_await tolvane_db::select_all<best_records::Entity>(conn, tail, std::move(params));
}

asio::awaitable<Result<Unit>> set_level(Connection& conn, Rows& rows, const BestRecord& row, RecordType level) {
    auto am = best_records::ActiveModel::from_model(row);
    am.record_type = Set(level);
    auto stored = co_await tolvane_db::update(conn, am);
    if (!stored) co_return platform::unexpected(std::move(stored).error());
    for (auto& r : rows) {
        if (same_key(r, *stored)) r = *stored;
    }
    co_return Unit{};
}

asio::awaitable<Result<Unit>> remove(Connection& conn, Rows& rows, const BestRecord& row) {
    auto deleted = co_await tolvane_db::delete_one(conn, best_records::ActiveModel::from_model(row));
    if (!deleted) co_return platform::unexpected(std::move(deleted).error());
    std::erase_if(rows, [&](const BestRecord& r) { return same_key(r, row); });
    co_return Unit{};
}

// A new Track record moves the event's own best of the sector down: to
// Driver when another driver holds it, to Car when the same driver set it
// with another car, and away when the same driver and car set it.
asio::awaitable<Result<Unit>> update_event_record(Connection& conn, Rows& rows, const Subject& subject,
                                                  std::int16_t sector) {
    const BestRecord* found = pick(
        rows,
        [&](const BestRecord& r) {
            return r.event == subject.event && r.sector == sector && subject.filter.matches(r.speed) &&
                   r.record_type == RecordType::Event;
        },
        faster);
    if (!found) co_return Unit{};
    BestRecord r = *found;
    if (r.driver != subject.driver) co_return co_await set_level(conn, rows, r, RecordType::Driver);
    if (r.car == subject.car) co_return co_await remove(conn, rows, r);
    co_return co_await set_level(conn, rows, r, RecordType::Car);
}

// The beaten row keeps the widest level at which it is still a best.
asio::awaitable<Result<Unit>> update_previous_record(Connection& conn, Rows& rows, const Subject& subject,
                                                     const BestRecord& beaten) {
    if (beaten.event != subject.event) co_return co_await set_level(conn, rows, beaten, RecordType::Event);
    if (beaten.driver != subject.driver) co_return co_await set_level(conn, rows, beaten, RecordType::Driver);
    if (beaten.car != subject.car) co_return co_await set_level(conn, rows, beaten, RecordType::Car);
    co_return co_await remove(conn, rows, beaten);
}

// A new Track or Event record replaces the driver's own widest row of the
// sector in the event: it goes when set with the same car, else it becomes
// that car's best.
asio::awaitable<Result<Unit>> update_personal_record(Connection& conn, Rows& rows, const Subject& subject,
                                                     std::int16_t sector) {
    const BestRecord* found = pick(
        rows,
        [&](const BestRecord& r) {
            return r.event == subject.event && r.sector == sector && subject.filter.matches(r.speed) &&
                   r.driver == subject.driver;
        },
        [](const BestRecord& a, const BestRecord& b) {
            if (a.record_type != b.record_type) return a.record_type < b.record_type;
            return a.time < b.time;
        });
    if (!found) co_return Unit{};
    BestRecord r = *found;
    if (r.car == subject.car) co_return co_await remove(conn, rows, r);
    co_return co_await set_level(conn, rows, r, RecordType::Car);
}

// Stores the new record. A remaining row with the same key (the driver's own
// slower Car row of the same car and setting) is replaced by it.
asio::awaitable<Result<BestRecord>> insert_record(Connection& conn, Rows& rows, const Subject& subject,
                                                  std::int16_t sector, RecordType level, std::int32_t time) {
    BestRecord row{subject.track, sector, subject.driver, subject.car, subject.speed, level,
                   subject.event, subject.lap, time};
    auto st = smartrace::rows::insert_with<best_records::Entity>(
        best_records::ActiveModel::from_model_set(row),
        "ON CONFLICT (track, sector, driver, car, speed, event) DO UPDATE SET "
        "record_type = EXCLUDED.record_type, lap = EXCLUDED.lap, time = EXCLUDED.time");
    auto result = co_await conn.query(st.sql, st.params);
    if (!result) co_return platform::unexpected(std::move(result).error());
    if (result->empty()) co_return platform::unexpected(tolvane_db::client_error("The insert returned no row"));
    auto stored = BestRecord::from_query_result((*result)[0]);
    if (!stored) co_return platform::unexpected(std::move(stored).error());
    std::erase_if(rows, [&](const BestRecord& r) { return same_key(r, *stored); });
    rows.push_back(*stored);
    co_return std::move(*stored);
}

asio::awaitable<Result<std::vector<NewBest>>> run_check(Connection& conn, const tolvane_db::entity::laps::Model& lap,
                                                        const Subject& subject) {
    // Serialises the checks of one track; released by COMMIT or ROLLBACK.
    const platform::pg::Params lock_key{static_cast<std::int64_t>(subject.track)};
    auto locked = co_await conn.query("SELECT pg_advisory_xact_lock($1)", lock_key);
    if (!locked) co_return platform::unexpected(std::move(locked).error());
    auto rows = co_await load_rows(conn, subject);
    if (!rows) co_return platform::unexpected(std::move(rows).error());

    std::vector<NewBest> result;
    for (std::int16_t sector = 0; sector <= 3; ++sector) {
        if (sector > 0 && lap.sector_times.size() < static_cast<std::size_t>(sector)) continue;
        std::int32_t time = sector == 0 ? lap.total_time : lap.sector_times[sector - 1];
        auto placement = place(*rows, subject, sector, time);
        if (!placement) continue;
        const RecordType level = placement->level;
        if (level == RecordType::Track) {
            auto done = co_await update_event_record(conn, *rows, subject, sector);
            if (!done) co_return platform::unexpected(std::move(done).error());
        }
        if (placement->beaten) {
            auto done = co_await update_previous_record(conn, *rows, subject, *placement->beaten);
            if (!done) co_return platform::unexpected(std::move(done).error());
        }
        if (level == RecordType::Track || level == RecordType::Event) {
            auto done = co_await update_personal_record(conn, *rows, subject, sector);
            if (!done) co_return platform::unexpected(std::move(done).error());
        }
        auto stored = co_await insert_record(conn, *rows, subject, sector, level, time);
        if (!stored) co_return platform::unexpected(std::move(stored).error());
        result.emplace_back(std::string(event_name(level)), std::move(*stored));
    }
    co_return result;
}

}  // namespace

std::string_view event_name(RecordType level) {
    switch (level) {
        case RecordType::Track: return "track_best";
        case RecordType::Event: return "event_best";
        case RecordType::Driver: return "driver_event_best";
        case RecordType::Car: return "driver_car_best";
    }
    return "driver_car_best";
}

std::vector<BestRecord> get_track_best(const std::vector<BestRecord>& rows, const Subject& subject) {
    return list_of(RecordType::Track, rows, subject);
}
std::vector<BestRecord> get_event_best(const std::vector<BestRecord>& rows, const Subject& subject) {
    return list_of(RecordType::Event, rows, subject);
}
std::vector<BestRecord> get_driver_best(const std::vector<BestRecord>& rows, const Subject& subject) {
    return list_of(RecordType::Driver, rows, subject);
}
std::vector<BestRecord> get_car_best(const std::vector<BestRecord>& rows, const Subject& subject) {
    return list_of(RecordType::Car, rows, subject);
}

std::optional<Placement> place(const std::vector<BestRecord>& rows, const Subject& subject, std::int16_t sector,
                               std::int32_t time) {
    using Loader = std::vector<BestRecord> (*)(const std::vector<BestRecord>&, const Subject&);
    static constexpr std::pair<RecordType, Loader> kLevels[] = {{RecordType::Track, get_track_best},
                                                                 {RecordType::Event, get_event_best},
                                                                 {RecordType::Driver, get_driver_best},
                                                                 {RecordType::Car, get_car_best}};
    for (const auto& [level, load] : kLevels) {
        const auto list = load(rows, subject);
        const BestRecord* best = pick(list, [&](const BestRecord& r) { return r.sector == sector; }, faster);
        if (!best) return Placement{level, std::nullopt};
        if (time < best->time) return Placement{level, *best};
    }
    return std::nullopt;
}

boost::asio::awaitable<platform::pg::Result<std::vector<NewBest>>> check_best(
    tolvane_db::entity::laps::Model lap, platform::pg::PoolHandle db, const smartrace::car::SmartRaceCarData& car,
    std::int16_t track) {
    Subject subject;
    subject.track = track;
    subject.event = lap.event_id;
    subject.driver = lap.driver_id;
    subject.car = car.id;
    subject.speed = car.speed.value_or(-1);
    subject.lap = lap.lap;
    subject.filter = shared_types::SpeedCategory::from(subject.speed).filter();
    co_return co_await platform::pg::transaction<std::vector<NewBest>>(
        *db, [&](Connection& conn) { return run_check(conn, lap, subject); });
}

}  // namespace tolvane_backend::best_check
