/*
 * Carries out the database steps of a completed lap and reconciles its sector times. The car and
 * driver steps build a row from the posted data and insert it only if absent, while the enrolment
 * changes the event's driver list in a single statement. Refusals by the database come back as
 * error values that the caller must check; an outage leaves these coroutines as the exception
 * IntakeDb throws. The lap functions touch no database: validate changes the lap in place, and
 * present_sector_times reads whatever it holds at that moment.
 */
#include "src/smartrace/intake.h"

#include <fmt/format.h>

#include "src/diagnostics.h"
#include "db/src/entity/driver_car.h"
#include "src/smartrace/names.h"
#include "src/smartrace/rows.h"

namespace tolvane_backend::smartrace {

namespace asio = boost::asio;
using platform::pg::Result;
namespace entity = tolvane_db::entity;

namespace car {

asio::awaitable<Result<entity::cars::Model>> process(IntakeDb& db, const SmartRaceCarData& car) {
    auto [name, number] = extract_name(car.name);
    entity::cars::Model row;
    row.id = car.id;
    row.name = std::move(name);
    // The posted scale is not used; a row created here gets 32.
    row.scale = 32;
    row.number = number;
    co_return co_await rows::insert_if_absent<entity::cars::Entity>(db, entity::cars::ActiveModel::from_model_set(row));
}

asio::awaitable<Result<platform::Unit>> check_driver_combo(IntakeDb& db, const SmartRaceCarData& car,
                                                          std::int64_t event, std::int16_t driver) {
    // The values are given by position, so they must follow the member order of the row type. -1
    // stands for a car posted without a speed setting.
    entity::driver_car::Model row{car.id, driver, event, car.speed.value_or(-1)};
    // A repeated lap of the same car, driver and event meets the existing row and changes nothing,
    // so the speed stored first stays.
    auto st = rows::insert_with<entity::driver_car::Entity>(entity::driver_car::ActiveModel::from_model_set(row),
                                                            "ON CONFLICT DO NOTHING");
    auto done = co_await db.query(st.sql, st.params);
    if (!done) co_return platform::unexpected(std::move(done).error());
    co_return platform::Unit{};
}

}  // namespace car

namespace driver {

// Outside the coroutine: g++ 12 cannot build fmt's checked format strings inside one.
platform::pg::Error no_such_event(std::int64_t event) {
    return tolvane_db::client_error(fmt::format("No such event: {}", event));
}

// The update re-reads a row another enrolment has just changed, so both appends hold.
constexpr std::string_view kEnrol =
    "WITH added AS ("
    " UPDATE events SET driver_ids = array_append(coalesce(driver_ids, '{}'), $2::smallint)"
    " WHERE id = $1 AND NOT ($2::smallint = ANY (coalesce(driver_ids, '{}')))"
    " RETURNING id)"
    " SELECT EXISTS (SELECT 1 FROM events WHERE id = $1) AS found, EXISTS (SELECT 1 FROM added) AS added";

asio::awaitable<Result<entity::drivers::Model>> process(IntakeDb& db, const SmartRaceDriverData& driver) {
    entity::drivers::Model row;
    row.id = driver.id;
    row.name = driver.name;
    row.name_short = driver.name_short;
    row.start_no = driver.start_no;
    row.start_no_color_background = driver.start_no_color_background;
    row.start_no_color_text = driver.start_no_color_text;
    row.start_no_color_border = driver.start_no_color_border;
    if (driver.start_no_text_style) row.start_no_text_style = "Normal";
    co_return co_await rows::insert_if_absent<entity::drivers::Entity>(db,
                                                                      entity::drivers::ActiveModel::from_model_set(row));
}

asio::awaitable<Result<Enrolment>> add_driver_to_event(IntakeDb& db, std::int64_t event,
                                                      std::int16_t driver) {
    const platform::pg::Params params{event, driver};
    // The outer SELECT has no FROM, so a successful statement gives exactly one row, even for an
    // unknown event. Reading row 0 below relies on that.
    auto result = co_await db.query(kEnrol, params);
    if (!result) co_return platform::unexpected(std::move(result).error());
    auto found = (*result)[0].get<bool>(0);
    if (!found) co_return platform::unexpected(std::move(found).error());
    auto added = (*result)[0].get<bool>(1);
    if (!added) co_return platform::unexpected(std::move(added).error());
    // The update touches no row in two cases: the event is missing, or the driver is in its list
    // already. The found column tells these apart.
    if (*added) co_return Enrolment::Added;
    if (!*found) co_return platform::unexpected(no_such_event(event));
    co_return Enrolment::AlreadyEnrolled;
}

}  // namespace driver

namespace lap {

void validate(SmartRaceLapData& lap, std::int16_t sectors) {
    // 32-bit arithmetic that wraps, done unsigned to stay defined.
    auto wrap = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
    std::uint32_t sum_bits = 0;
    int present = 0;
    // An absent sector adds nothing to the sum and is not counted as present.
    for (const auto* s : {&lap.sector_1_raw, &lap.sector_2_raw, &lap.sector_3_raw}) {
        if (!*s) continue;
        sum_bits += static_cast<std::uint32_t>(**s);
        ++present;
    }
    const std::int32_t sum = wrap(sum_bits);
    // A matching sum ends the work even if a sector is absent: 10000 and 20000 for a lap of 30000
    // leave the third one empty.
    if (sum == lap.laptime_raw) return;
    // Negative when the sectors fall short of the lap time, positive when they exceed it.
    const std::int32_t difference = wrap(sum_bits - static_cast<std::uint32_t>(lap.laptime_raw));
    diagnostics::report(fmt::format("[src/smartrace/lap:40:13] difference = {}", difference));
    diagnostics::report(fmt::format("[src/smartrace/lap:40:13] sum = {}", sum));

    // Every sector time there: they are right and the lap time follows them.
    // Without any, a track without sectors keeps the posted lap time.
    if (present > 0 && sectors == present) {
        // On a three-sector track, 10000, 11000 and 12500 replace the posted lap time with 33500.
        lap.laptime_raw = sum;
        return;
    }
    // The size of the gap without its sign. With a lap of 30000 and sectors of 10000 and 9000 on a
    // three-sector track, the sum is 19000 and the difference -11000, so sector 3 becomes 11000.
    const std::int32_t fill =
        difference < 0 ? wrap(0u - static_cast<std::uint32_t>(difference)) : difference;  // |INT32_MIN| wraps to itself
    // Sector times that were posted are kept; only empty ones are filled. On a one-sector track
    // with none posted, the sum is 0 and sector 1 gets the whole lap time.
    if (!lap.sector_1_raw) lap.sector_1_raw = fill;
    if (sectors <= 1) return;
    if (!lap.sector_2_raw) lap.sector_2_raw = fill;
    if (sectors == 2) return;
    if (!lap.sector_3_raw) lap.sector_3_raw = fill;
}

// Positions close up over a gap: with sector 1 absent, the time of sector 2 comes first. An index
// matches a sector number only while no earlier sector is missing.
std::vector<std::int32_t> present_sector_times(const SmartRaceLapData& lap) {
    std::vector<std::int32_t> out;
    for (const auto& s : {lap.sector_1_raw, lap.sector_2_raw, lap.sector_3_raw}) {
        if (s) out.push_back(*s);
    }
    return out;
}

}  // namespace lap

}  // namespace tolvane_backend::smartrace
