// The database steps of a completed lap: find or create its car and driver,
// enrol the driver in the event, record the car the driver used, and bring
// the sector times in line with the lap time. An unavailable database throws
// (IntakeDb); the error values are the database's refusals.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

#include "db/src/entity/cars.h"
#include "db/src/entity/drivers.h"
#include "platform/pg/pg.h"
#include "src/smartrace/car.h"
#include "src/smartrace/intake_db.h"
#include "src/smartrace/driver.h"
#include "src/smartrace/lap.h"

namespace tolvane_backend::smartrace {

namespace car {

// The car's row; created from the posted car when missing (name and number
// from extract_name, scale 32). A concurrent creation of the same car is
// taken as found.
boost::asio::awaitable<platform::pg::Result<tolvane_db::entity::cars::Model>> process(IntakeDb& db,
                                                                                      const SmartRaceCarData& car);

// Makes sure the driver_car row of the car, the driver and the event exists,
// with the car's speed setting (-1 for none); an existing row is left alone.
boost::asio::awaitable<platform::pg::Result<platform::Unit>> check_driver_combo(IntakeDb& db,
                                                                               const SmartRaceCarData& car,
                                                                               std::int64_t event,
                                                                               std::int16_t driver);

}  // namespace car

namespace driver {

// The driver's row; created from the posted driver when missing. A changed
// name or colour of an existing driver is not stored.
boost::asio::awaitable<platform::pg::Result<tolvane_db::entity::drivers::Model>> process(
    IntakeDb& db, const SmartRaceDriverData& driver);

enum class Enrolment { Added, AlreadyEnrolled };

// Appends the driver to the event's driver_ids in one statement, so
// concurrent enrolments in one event never lose each other. Fails with
// "No such event: {event}" when the event row does not exist.
boost::asio::awaitable<platform::pg::Result<Enrolment>> add_driver_to_event(IntakeDb& db,
                                                                            std::int64_t event,
                                                                            std::int16_t driver);

}  // namespace driver

namespace lap {

// Reconciles the sector times with the lap time for a track with `sectors`
// sectors: when all of the track's sector times are present their sum becomes
// the lap time; otherwise each missing sector within the track's count gets
// the whole difference. Writes two debug lines whenever the sum differs.
void validate(SmartRaceLapData& lap, std::int16_t sectors);

// The sector times present, in order; an absent one is skipped.
std::vector<std::int32_t> present_sector_times(const SmartRaceLapData& lap);

}  // namespace lap

}  // namespace tolvane_backend::smartrace
