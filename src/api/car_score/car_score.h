// Car scores: how fast each driver is with a car compared with all the cars
// the driver drove, from the best records, per track, speed category and
// sector index; averaged over drivers per car.
//
// For one driver, track, category and sector index: the mean of the
// driver's times with every car, divided by the mean of the times with the
// one car, squared, times 100. 100 means as fast as the driver's average,
// above 100 faster, below slower.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/api/endpoint.h"
#include "db/src/entity/drivers.h"
#include "src/shared_types/enums.h"
#include "src/shared_types/records.h"

namespace tolvane_backend::api::car_score {

struct TrackScoreContainer;
struct CategoryScoreContainer;

// A sector index (0 the whole lap, 1 to 3 the sectors) and its score.
using SectorScore = std::pair<std::size_t, std::uint16_t>;

// One set of scores: per sector index, absent where nothing could be
// compared, and the mean of the present ones.
struct CarScoreSet {
    std::uint16_t overall = 0;
    std::array<std::optional<std::uint16_t>, 4> sectors;

    // The sectors given (a later pair for the same index replaces an earlier one).
    static CarScoreSet generate(std::span<const SectorScore> pairs);
    // Per sector index the mean of the items' present values.
    static CarScoreSet generate(std::span<const TrackScoreContainer> items);
    static CarScoreSet generate(std::span<const CategoryScoreContainer> items);
    // The sets of several drivers merged the same way.
    static CarScoreSet from_vec(std::vector<CarScoreSet> sets);

    bool operator==(const CarScoreSet&) const = default;
};

// Written as "id", "overall", "sectors", then the nested list.
struct CategoryScoreContainer {
    shared_types::SpeedCategory id;
    CarScoreSet scores;

    bool operator==(const CategoryScoreContainer&) const = default;
};

struct TrackScoreContainer {
    std::int16_t id = 0;
    CarScoreSet scores;
    std::vector<CategoryScoreContainer> categories;

    bool operator==(const TrackScoreContainer&) const = default;
};

struct CarScoreContainer {
    std::int16_t id = 0;
    CarScoreSet scores;
    std::vector<TrackScoreContainer> tracks;

    bool operator==(const CarScoreContainer&) const = default;
};

// What a score set can be generated from.
template <class Item>
concept ToCarScoreSet = requires(std::span<const Item> items) {
    { CarScoreSet::generate(items) } -> std::same_as<CarScoreSet>;
};

// The JSON objects: a container's scores written flat beside its id.
template <class Fields>
void score_fields(Fields& field, const CarScoreSet& s) {
    field("overall", s.overall);
    field("sectors", s.sectors);
}
template <class Fields>
void json_fields(Fields& field, const CategoryScoreContainer& v) {
    field("id", v.id);
    score_fields(field, v.scores);
}
template <class Fields>
void json_fields(Fields& field, const TrackScoreContainer& v) {
    field("id", v.id);
    score_fields(field, v.scores);
    field("categories", v.categories);
}
template <class Fields>
void json_fields(Fields& field, const CarScoreContainer& v) {
    field("id", v.id);
    score_fields(field, v.scores);
    field("tracks", v.tracks);
}

void to_json(Json& j, const CategoryScoreContainer& v);
void to_json(Json& j, const TrackScoreContainer& v);
void to_json(Json& j, const CarScoreContainer& v);

// The score of one sector index: `any_car` the driver's times with every car,
// `this_car` those with the car scored, both non-empty. In single precision,
// step by step; a result outside 0 to 65535, infinite or not a number
// (a mean of 0) scores 0.
std::uint16_t sector_score(std::span<const std::int32_t> any_car, std::span<const std::int32_t> this_car);

// One driver's scores per car; cars, tracks and categories ascending.
struct DriverCarScore {
    std::vector<CarScoreContainer> cars;
    std::int16_t driver = 0;

    // From the best records read for it.
    static boost::asio::awaitable<DriverCarScore> generate(const tolvane_db::entity::drivers::Model& driver,
                                                           platform::pg::Pool& db);
    // From best records already read (those of other drivers are passed over).
    static DriverCarScore generate(const tolvane_db::entity::drivers::Model& driver,
                                   std::span<const shared_types::BestData> records);
};

// GET /api/v1/cars/scores: every car with at least one score, by ascending
// id; tracks and categories within a car ascending.
boost::asio::awaitable<std::vector<CarScoreContainer>> get_car_scores(const AppState& state);

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::car_score
