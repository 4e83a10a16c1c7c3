// Best records: after every stored lap, its total time (sector index 0) and
// each sector time (indexes 1 to 3) are compared with the best records of the
// car's speed category at four levels, from the widest to the narrowest:
// Track (fastest on the track), Event (fastest in the event), Driver (the
// driver's fastest in the event) and Car (the driver's fastest in the event
// with that car). A row carries the widest level at which it is a best.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/src/entity/best_records.h"
#include "db/src/entity/laps.h"
#include "platform/pg/pg.h"
#include "src/shared_types/enums.h"
#include "src/smartrace/car.h"
#include "src/smartrace/intake_db.h"

namespace tolvane_backend::best_check {

using BestRecord = tolvane_db::entity::best_records::Model;
using tolvane_db::entity::RecordType;

// A new record: the live-channel event that announces it and the row as stored.
using NewBest = std::pair<std::string, BestRecord>;

// What a lap is compared as, at one sector index.
struct Subject {
    std::int16_t track = 0;
    std::int64_t event = 0;
    std::int16_t driver = 0;
    std::int16_t car = 0;
    std::int16_t speed = -1;  // the setting as the car reported it, -1 for none
    std::int16_t lap = 0;
    shared_types::SpeedFilter filter{};  // the settings of the speed's category
};

// "track_best", "event_best", "driver_event_best", "driver_car_best".
std::string_view event_name(RecordType level);

// The rows of each level's list, of the subject's speed category: a wider row
// counts at the narrower levels below it (Track: the track's Track rows;
// Event: the event's Track and Event rows; Driver: the driver's rows in the
// event but Car rows; Car: the driver's rows in the event with the car).
std::vector<BestRecord> get_track_best(const std::vector<BestRecord>& rows, const Subject& subject);
std::vector<BestRecord> get_event_best(const std::vector<BestRecord>& rows, const Subject& subject);
std::vector<BestRecord> get_driver_best(const std::vector<BestRecord>& rows, const Subject& subject);
std::vector<BestRecord> get_car_best(const std::vector<BestRecord>& rows, const Subject& subject);

// Where a time sets a record: the level, and the row it beats when that level
// had one. Of several rows for the sector in one list the fastest counts.
struct Placement {
    RecordType level;
    std::optional<BestRecord> beaten;
};
std::optional<Placement> place(const std::vector<BestRecord>& rows, const Subject& subject, std::int16_t sector,
                               std::int32_t time);

// A stored lap whose best check has begun: its transaction is open on a
// leased connection, holding the track's advisory lock, with the rows read.
class LapCheck {
public:
    using Lap = tolvane_db::entity::laps::Model;

    LapCheck(smartrace::IntakeDb db, platform::pg::Lease lease, Lap lap, Subject subject,
             platform::pg::Result<std::vector<BestRecord>> rows, bool again);

    // The lap as stored.
    const Lap& lap() const { return lap_; }

    // Compares the lap with the best records and keeps them up to date; the
    // writes and COMMIT go out together in one round trip. Answers the new
    // records in sector order, or the first database error (the check's start
    // included), in which case nothing of the check is kept; an unavailable
    // database throws (smartrace::IntakeDb), with nothing of the check kept. Concurrent checks
    // on a track run one after the other, in the order they took the lock.
    // Again after an attempt whose answer was lost: when the lap's records are
    // found stored, that check had committed, and they are answered as it
    // would have answered them.
    boost::asio::awaitable<platform::pg::Result<std::vector<NewBest>>> finish();

private:
    smartrace::IntakeDb db_;
    platform::pg::Lease lease_;
    Lap lap_;
    Subject subject_;
    platform::pg::Result<std::vector<BestRecord>> rows_;  // or why the check could not begin
    bool again_;
};

// Stores the lap in a transaction of its own and begins its best check, in
// one round trip. The error is the lap's: it was not stored. `again`: an
// earlier attempt at the lap lost its answer, so the same lap found stored is
// taken as this one, also when that attempt committed it while this insert
// waited on it (a different lap with its number is still refused).
boost::asio::awaitable<platform::pg::Result<LapCheck>> store_lap(tolvane_db::entity::laps::Model lap,
                                                                 smartrace::IntakeDb db,
                                                                 const smartrace::car::SmartRaceCarData& car,
                                                                 std::int16_t track, bool again = false);

}  // namespace tolvane_backend::best_check
