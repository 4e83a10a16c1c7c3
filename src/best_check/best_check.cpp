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
using platform::pg::QueryResult;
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
tolvane_db::Statement rows_statement(const Subject& subject) {
    static const std::string sql =
        tolvane_db::select_from<best_records::Entity>() + " WHERE " + shared_types::speed_filter_sql("speed", 1) +
        " AND ((track = $4 AND record_type = 'track')"
        " OR (event = $5 AND (record_type IN ('track', 'event') OR driver = $6)))";
    return {sql, {subject.filter.lower, subject.filter.upper, subject.filter.outside, subject.track, subject.event,
                  subject.driver}};
}

// The check's writes, queued for one pipeline, each with what its answer must show.
struct Writes {
    enum class Kind { Update, Delete, Insert };
    struct Expected {
        Kind kind;
        std::size_t at;     // the answer's place in the pipeline
        RecordType level{};  // an insert's, for its push
    };
    platform::pg::Pipeline pipeline;
    std::vector<Expected> expected;

    void add(Kind kind, tolvane_db::Statement st, RecordType level = {}) {
        expected.push_back({kind, pipeline.add(std::move(st.sql), std::move(st.params)), level});
    }
};

// Each writer queues its statement and applies it to the working set at once,
// so that the writers after it see the rows as they will be.
Result<Unit> set_level(Writes& writes, Rows& rows, const BestRecord& row, RecordType level) {
    auto am = best_records::ActiveModel::from_model(row);
    am.record_type = Set(level);
    auto st = tolvane_db::update_statement<best_records::Entity>(am);
    if (!st) return platform::unexpected(std::move(st).error());
    writes.add(Writes::Kind::Update, std::move(*st));
    BestRecord changed = row;
    changed.record_type = level;
    for (auto& r : rows) {
        if (same_key(r, changed)) r = changed;
    }
    return Unit{};
}

Result<Unit> remove(Writes& writes, Rows& rows, const BestRecord& row) {
    auto st = tolvane_db::delete_statement<best_records::Entity>(best_records::ActiveModel::from_model(row));
    if (!st) return platform::unexpected(std::move(st).error());
    writes.add(Writes::Kind::Delete, std::move(*st));
    std::erase_if(rows, [&](const BestRecord& r) { return same_key(r, row); });
    return Unit{};
}

// A new Track record moves the event's own best of the sector down: to
// Driver when another driver holds it, to Car when the same driver set it
// with another car, and away when the same driver and car set it.
Result<Unit> update_event_record(Writes& writes, Rows& rows, const Subject& subject, std::int16_t sector) {
    const BestRecord* found = pick(
        rows,
        [&](const BestRecord& r) {
            return r.event == subject.event && r.sector == sector && subject.filter.matches(r.speed) &&
                   r.record_type == RecordType::Event;
        },
        faster);
    if (!found) return Unit{};
    BestRecord r = *found;
    if (r.driver != subject.driver) return set_level(writes, rows, r, RecordType::Driver);
    if (r.car == subject.car) return remove(writes, rows, r);
    return set_level(writes, rows, r, RecordType::Car);
}

// The beaten row keeps the widest level at which it is still a best.
Result<Unit> update_previous_record(Writes& writes, Rows& rows, const Subject& subject, const BestRecord& beaten) {
    if (beaten.event != subject.event) return set_level(writes, rows, beaten, RecordType::Event);
    if (beaten.driver != subject.driver) return set_level(writes, rows, beaten, RecordType::Driver);
    if (beaten.car != subject.car) return set_level(writes, rows, beaten, RecordType::Car);
    return remove(writes, rows, beaten);
}

// A new Track or Event record replaces the driver's own widest row of the
// sector in the event: it goes when set with the same car, else it becomes
// that car's best.
Result<Unit> update_personal_record(Writes& writes, Rows& rows, const Subject& subject, std::int16_t sector) {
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
    if (!found) return Unit{};
    BestRecord r = *found;
    if (r.car == subject.car) return remove(writes, rows, r);
    return set_level(writes, rows, r, RecordType::Car);
}

// Stores the new record. A remaining row with the same key (the driver's own
// slower Car row of the same car and setting) is replaced by it.
void insert_record(Writes& writes, Rows& rows, const Subject& subject, std::int16_t sector, RecordType level,
                   std::int32_t time) {
    BestRecord row{subject.track, sector, subject.driver, subject.car, subject.speed, level,
                   subject.event, subject.lap, time};
    writes.add(Writes::Kind::Insert,
               smartrace::rows::insert_with<best_records::Entity>(
                   best_records::ActiveModel::from_model_set(row),
                   "ON CONFLICT (track, sector, driver, car, speed, event) DO UPDATE SET "
                   "record_type = EXCLUDED.record_type, lap = EXCLUDED.lap, time = EXCLUDED.time"),
               level);
    std::erase_if(rows, [&](const BestRecord& r) { return same_key(r, row); });
    rows.push_back(row);
}

// Decides every write of the check from the rows read under the lock.
Result<Unit> plan_writes(Writes& writes, Rows& rows, const tolvane_db::entity::laps::Model& lap,
                         const Subject& subject) {
    for (std::int16_t sector = 0; sector <= 3; ++sector) {
        if (sector > 0 && lap.sector_times.size() < static_cast<std::size_t>(sector)) continue;
        std::int32_t time = sector == 0 ? lap.total_time : lap.sector_times[sector - 1];
        auto placement = place(rows, subject, sector, time);
        if (!placement) continue;
        const RecordType level = placement->level;
        if (level == RecordType::Track) {
            auto done = update_event_record(writes, rows, subject, sector);
            if (!done) return done;
        }
        if (placement->beaten) {
            auto done = update_previous_record(writes, rows, subject, *placement->beaten);
            if (!done) return done;
        }
        if (level == RecordType::Track || level == RecordType::Event) {
            auto done = update_personal_record(writes, rows, subject, sector);
            if (!done) return done;
        }
        insert_record(writes, rows, subject, sector, level, time);
    }
    return Unit{};
}

// The writes' answers in order, then COMMIT's: the new records as stored, or
// the first failure.
Result<std::vector<NewBest>> written(const Writes& writes, const std::vector<Result<QueryResult>>& answers) {
    std::vector<NewBest> result;
    for (const auto& w : writes.expected) {
        const auto& answer = answers[w.at];
        if (!answer) return platform::unexpected(answer.error());
        if (w.kind == Writes::Kind::Update) {
            auto row = tolvane_db::detail::read_first<best_records::Entity>(*answer);
            if (!row) return platform::unexpected(std::move(row).error());
            if (!row->has_value()) return platform::unexpected(tolvane_db::client_error(std::string(tolvane_db::detail::kNotUpdated)));
        } else if (w.kind == Writes::Kind::Insert) {
            if (answer->empty()) return platform::unexpected(tolvane_db::client_error("The insert returned no row"));
            auto stored = BestRecord::from_query_result((*answer)[0]);
            if (!stored) return platform::unexpected(std::move(stored).error());
            result.emplace_back(std::string(event_name(w.level)), std::move(*stored));
        }
    }
    if (!answers.back()) return platform::unexpected(answers.back().error());
    return result;
}

// Another lap with the same number is stored for the driver in the event:
// refused as its insert would have been.
platform::pg::Error other_lap_stored() {
    return platform::pg::Error{"duplicate key value violates unique constraint \"pk-laps\"", "23505", false};
}

using LapEntity = tolvane_db::entity::laps::Entity;

// The lap row stored under the key of `lap_row`, read on `connection` (a new
// snapshot: it sees what was committed meanwhile).
asio::awaitable<Result<std::optional<tolvane_db::entity::laps::Model>>> stored_lap(
    smartrace::IntakeDb& db, platform::pg::Connection& connection,
    const tolvane_db::entity::laps::ActiveModel& lap_row) {
    platform::pg::Params params;
    auto lookup = smartrace::rows::key_lookup<LapEntity>(lap_row, params);
    if (!lookup) co_return platform::unexpected(std::move(lookup).error());
    platform::pg::Pipeline read;
    read.add(std::move(*lookup), std::move(params));
    auto answers = co_await db.run(connection, read);
    if (!answers[0]) co_return platform::unexpected(std::move(answers[0]).error());
    co_return tolvane_db::detail::read_first<LapEntity>(*answers[0]);
}

// The records of the subject's lap among `rows` (the lap number is the
// driver's own in the event, and a check stores all of its records or none):
// found, they are what its committed check answered, in sector order.
std::optional<std::vector<NewBest>> committed_before(const Rows& rows, const Subject& subject) {
    Rows own;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(own), [&](const BestRecord& r) {
        return r.event == subject.event && r.driver == subject.driver && r.car == subject.car &&
               r.lap == subject.lap;
    });
    if (own.empty()) return std::nullopt;
    std::sort(own.begin(), own.end(), [](const BestRecord& a, const BestRecord& b) { return a.sector < b.sector; });
    std::vector<NewBest> result;
    for (auto& row : own) result.emplace_back(std::string(event_name(row.record_type)), std::move(row));
    return result;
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

LapCheck::LapCheck(smartrace::IntakeDb db, platform::pg::Lease lease, Lap lap, Subject subject,
                   Result<std::vector<BestRecord>> rows, bool again)
    : db_(std::move(db)),
      lease_(std::move(lease)),
      lap_(std::move(lap)),
      subject_(subject),
      rows_(std::move(rows)),
      again_(again) {}

asio::awaitable<Result<std::vector<NewBest>>> LapCheck::finish() {
    if (!rows_) {
        co_await platform::pg::roll_back(*lease_);
        co_return platform::unexpected(rows_.error());
    }
    if (again_) {
        if (auto found = committed_before(*rows_, subject_)) {
            co_await platform::pg::roll_back(*lease_);
            lease_ = platform::pg::Lease();
            co_return std::move(*found);
        }
    }
    Writes writes;
    auto planned = plan_writes(writes, *rows_, lap_, subject_);
    if (!planned) {
        co_await platform::pg::roll_back(*lease_);
        co_return platform::unexpected(std::move(planned).error());
    }
    writes.pipeline.add("COMMIT");
    const auto answers = co_await db_.run(*lease_, writes.pipeline);
    auto result = written(writes, answers);
    // A failed write skipped the rest, COMMIT too.
    if (!result) co_await platform::pg::roll_back(*lease_);
    lease_ = platform::pg::Lease();  // the connection goes back before the pushes
    co_return result;
}

asio::awaitable<Result<LapCheck>> store_lap(tolvane_db::entity::laps::Model lap, smartrace::IntakeDb db,
                                            const smartrace::car::SmartRaceCarData& car, std::int16_t track,
                                            bool again) {
    Subject subject;
    subject.track = track;
    subject.event = lap.event_id;
    subject.driver = lap.driver_id;
    subject.car = car.id;
    subject.speed = car.speed.value_or(-1);
    subject.lap = lap.lap;
    subject.filter = shared_types::SpeedCategory::from(subject.speed).filter();

    // The lap's own transaction, then the check's: BEGIN, the track's lock
    // (which serialises the checks of one track; released by COMMIT or
    // ROLLBACK) and the rows. An error skips everything after it.
    const auto lap_row = tolvane_db::entity::laps::ActiveModel::from_model_set(lap);
    tolvane_db::Statement insert;
    if (again) {
        auto found = smartrace::rows::insert_or_existing<LapEntity>(lap_row);
        if (!found) co_return platform::unexpected(std::move(found).error());
        insert = std::move(*found);
    } else {
        insert = tolvane_db::insert_statement<LapEntity>(lap_row);
    }
    auto read = rows_statement(subject);
    platform::pg::Pipeline pipeline;
    const std::size_t lap_begin = pipeline.add("BEGIN");
    const std::size_t lap_insert = pipeline.add(std::move(insert.sql), std::move(insert.params));
    const std::size_t lap_commit = pipeline.add("COMMIT");
    const std::size_t check_begin = pipeline.add("BEGIN");
    pipeline.add("SELECT pg_advisory_xact_lock($1)", static_cast<std::int64_t>(track));
    const std::size_t check_rows = pipeline.add(std::move(read.sql), std::move(read.params));

    auto leased = co_await db.run(pipeline);
    if (!leased) co_return platform::unexpected(std::move(leased).error());
    auto& connection = *leased->lease;
    const auto& answers = leased->answers;
    if (const auto* failed = platform::pg::first_failure(answers, lap_begin, lap_commit)) {
        platform::pg::Error error = *failed;
        co_await platform::pg::roll_back(connection);
        co_return platform::unexpected(std::move(error));
    }
    auto stored = tolvane_db::detail::read_first<LapEntity>(*answers[lap_insert]);
    if (again && stored && !stored->has_value()) {
        // The key's row was committed while the insert waited on it, by the
        // earlier attempt whose answer was lost: read it afresh.
        stored = co_await stored_lap(db, connection, lap_row);
    }
    if (!stored || !stored->has_value() || **stored != lap) {
        co_await platform::pg::roll_back(connection);
        if (!stored) co_return platform::unexpected(std::move(stored).error());
        if (stored->has_value()) co_return platform::unexpected(other_lap_stored());
        co_return platform::unexpected(tolvane_db::client_error("The insert returned no row"));
    }
    Result<Rows> rows = Rows{};
    if (const auto* failed = platform::pg::first_failure(answers, check_begin, check_rows)) {
        rows = platform::unexpected(*failed);
    } else {
        rows = tolvane_db::detail::read_all<best_records::Entity>(*answers[check_rows]);
    }
    LapCheck check(std::move(db), std::move(leased->lease), std::move(**stored), subject, std::move(rows), again);
    co_return std::move(check);
}

}  // namespace tolvane_backend::best_check
