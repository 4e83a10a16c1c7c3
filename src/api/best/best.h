// Best records: the fastest record per sector index (GET /api/v3/best), all
// matching records per sector index (GET /api/v3/bests), the drivers holding
// them, and the reduced reading the car scores are computed from.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/api/endpoint.h"
#include "db/src/crud.h"
#include "db/src/entity/best_records.h"
#include "db/src/entity/drivers.h"
#include "src/shared_types/enums.h"
#include "src/shared_types/records.h"

namespace tolvane_backend::api::best {

using BestRecord = tolvane_db::entity::best_records::Model;
using Driver = tolvane_db::entity::drivers::Model;
using shared_types::BestData;
using shared_types::SpeedCategory;

// GET /api/v3/best: optional filters.
struct BestQuery {
    std::optional<std::int16_t> track;
    std::optional<shared_types::SpeedCategory> category;
    std::optional<std::int64_t> event;
    std::optional<std::int16_t> driver;
    static const platform::http::QueryFields<BestQuery>& fields();
};

// GET /api/v3/bests: the filters of BestQuery and a count per driver, category and car.
struct BestsQuery {
    std::optional<std::int16_t> track;
    std::optional<shared_types::SpeedCategory> category;
    std::optional<std::int64_t> event;
    std::optional<std::int16_t> driver;
    std::optional<std::int16_t> count;
    static const platform::http::QueryFields<BestsQuery>& fields();
};

// The filters every best-record reading takes; an absent one restricts nothing.
struct BestFilters {
    std::optional<std::int16_t> track;
    std::optional<std::int64_t> event;
    std::optional<std::int16_t> driver;
    // Every stored setting SpeedCategory::from maps to the category: Unknown
    // selects all settings outside 1 to 15, as the intake files them.
    std::optional<SpeedCategory> category;
};

// GET /api/v3/best: per sector index (0 the whole lap) the fastest matching
// record, or null; and the drivers holding them, each once, by ascending id.
struct BestComposite {
    std::array<std::optional<BestData>, 4> data;
    std::vector<Driver> drivers;
};

// GET /api/v3/bests: per sector index the selected records, fastest first;
// and their drivers, each once, by ascending id.
struct BestsComposite {
    std::array<std::vector<BestData>, 4> data;
    std::vector<Driver> drivers;
};

template <class Fields>
void json_fields(Fields& field, const BestComposite& v) {
    field("data", v.data);
    field("drivers", v.drivers);
}
template <class Fields>
void json_fields(Fields& field, const BestsComposite& v) {
    field("data", v.data);
    field("drivers", v.drivers);
}
void to_json(Json& j, const BestComposite& v);
void to_json(Json& j, const BestsComposite& v);

// SELECT of every best_records column under the filters, not yet run.
tolvane_db::Statement best_record_db_filtered(const BestFilters& filters);

// The matching rows, fastest first; equal times in a fixed order (earlier
// event and lap first). A failed read is reported and reads as no rows.
boost::asio::awaitable<std::vector<BestData>> retrieve_best_records(platform::pg::Pool& db, BestFilters filters);

// One row per (track, driver, car, speed setting, sector): the fastest of
// its group; all of them fastest first. A failed read is reported and reads
// as no rows.
boost::asio::awaitable<std::vector<BestData>> retrieve_limited_best_records(platform::pg::Pool& db,
                                                                            BestFilters filters);

// The rows of the lowest speed category present among them, in their order.
std::vector<BestRecord> filter_bests(std::vector<BestRecord> rows);

// The drivers rows of the records' holders, each once, by ascending id; one
// query for all of them. A failed read is reported and gives no drivers.
boost::asio::awaitable<std::vector<Driver>> get_best_drivers(const std::array<std::vector<BestData>, 4>& records,
                                                             platform::pg::Pool& db);

boost::asio::awaitable<BestComposite> get_best(const AppState& state, const BestQuery& query);
boost::asio::awaitable<BestsComposite> get_bests(const AppState& state, const BestsQuery& query);

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::best
