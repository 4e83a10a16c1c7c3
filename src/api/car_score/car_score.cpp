/*
 * Scores each driver's cars against that driver's own mean time, then averages the scores over
 * drivers per car. get_car_scores reads drivers, records and cars; DriverCarScore::generate builds
 * a tree of cars, tracks and categories for one driver; merge_per_car joins the trees. Within a
 * driver, scores rise from category to track to car, while across drivers each level is merged
 * from the sets of that same level. Means are cut to whole numbers at every step, so the order of
 * averaging affects results.
 */
#include "src/api/car_score/car_score.h"

#include "src/api/car_score/openapi.h"

#include <map>
#include <tuple>

#include "src/api/best/best.h"
#include "db/src/crud.h"
#include "src/diagnostics.h"
#include "db/src/entity/cars.h"

namespace tolvane_backend::api::car_score {

namespace asio = boost::asio;
namespace entity = tolvane_db::entity;
using shared_types::BestData;
using shared_types::SpeedCategory;
using shared_types::SpeedCategoryValue;

// Stops the build when a generate overload for one of these item types is removed or returns
// another type.
static_assert(ToCarScoreSet<SectorScore> && ToCarScoreSet<TrackScoreContainer> &&
              ToCarScoreSet<CategoryScoreContainer>);

namespace {

// The sum over the count, truncated toward zero; the sum is taken in `Wide`
// so it cannot wrap, and the mean fits the values' own type again.
template <class Wide, class T>
T mean(std::span<const T> values) {
    if (values.empty()) return T{};
    Wide sum = 0;
    for (T v : values) sum += v;
    // The count is cast to the signed or unsigned `Wide` first; dividing a negative sum by a plain
    // size_t would turn it into a huge unsigned number. Times 1 and 2 give 3 / 2 = 1.
    return static_cast<T>(sum / static_cast<Wide>(values.size()));
}

std::uint16_t mean_score(const std::vector<std::uint16_t>& values) {
    return mean<std::uint64_t, std::uint16_t>(values);
}

// The overall score: the mean of the present sector values (0 when none is).
CarScoreSet with_overall(std::array<std::optional<std::uint16_t>, 4> sectors) {
    // Index 0, the whole lap, weighs as much as each single sector. Values 100 and 101 with two
    // absent give 201 / 2 = 100.
    std::vector<std::uint16_t> present;
    for (const auto& s : sectors) {
        if (s) present.push_back(*s);
    }
    return CarScoreSet{mean_score(present), sectors};
}

// Per sector index the mean of the present values of the sets, then the overall.
template <class Items, class SetOf>
CarScoreSet merge(const Items& items, SetOf set_of) {
    // The items' own overall values are not used. Items with sector 1 at 100 and 50, and sector 2
    // absent and 80, give 75 and 80, and an overall of 155 / 2 = 77.
    std::array<std::optional<std::uint16_t>, 4> sectors;
    for (std::size_t k = 0; k < sectors.size(); ++k) {
        std::vector<std::uint16_t> present;
        for (const auto& item : items) {
            // `v` refers into the item, so set_of must return a reference; a returned copy would
            // be gone before `v` is read.
            if (const auto& v = set_of(item).sectors[k]) present.push_back(*v);
        }
        if (!present.empty()) sectors[k] = mean_score(present);
    }
    return with_overall(sectors);
}

// Callers follow this with an empty list, so only the log tells a failed read from having no
// scores.
void report_failure(std::string_view what, const platform::pg::Error& error) {
    diagnostics::warning(fmt::format("Error retrieving {} from database: {}", what,
                                     diagnostics::pretty_debug_form(error)));
}

// The containers of one level with the same id, merged into one, ids ascending.
template <class Container, class Key>
using Groups = std::map<Key, std::vector<const Container*>>;

template <class Container>
std::vector<CarScoreSet> sets_of(const std::vector<const Container*>& group) {
    std::vector<CarScoreSet> sets;
    sets.reserve(group.size());
    for (const auto* c : group) sets.push_back(c->scores);
    return sets;
}

TrackScoreContainer merge_track(std::int16_t id, const std::vector<const TrackScoreContainer*>& group) {
    Groups<CategoryScoreContainer, SpeedCategoryValue> categories;
    for (const auto* track : group) {
        // Bound by reference because the address is kept: the pointers lead into the caller's
        // containers, which must stay alive and unchanged until the merge is done.
        for (const auto& category : track->categories) categories[category.id.value()].push_back(&category);
    }
    // Taken from the drivers' track sets, not from the merged categories. If one driver has 100
    // and 50 in two categories (track 75) and another only 100 in the first, the track gets 175 /
    // 2 = 87, where the merged categories would give 75.
    TrackScoreContainer out{id, CarScoreSet::from_vec(sets_of(group)), {}};
    for (const auto& [category, members] : categories) {
        out.categories.push_back(CategoryScoreContainer{category, CarScoreSet::from_vec(sets_of(members))});
    }
    return out;
}

CarScoreContainer merge_car(std::int16_t id, const std::vector<const CarScoreContainer*>& group) {
    Groups<TrackScoreContainer, std::int16_t> tracks;
    for (const auto* car : group) {
        for (const auto& track : car->tracks) tracks[track.id].push_back(&track);
    }
    CarScoreContainer out{id, CarScoreSet::from_vec(sets_of(group)), {}};
    for (const auto& [track, members] : tracks) out.tracks.push_back(merge_track(track, members));
    return out;
}

// Every driver's scores merged per car, for the cars listed, in their order.
std::vector<CarScoreContainer> merge_per_car(const std::vector<DriverCarScore>& drivers,
                                             const std::vector<entity::cars::Model>& cars) {
    Groups<CarScoreContainer, std::int16_t> per_car;
    for (const auto& driver : drivers) {
        for (const auto& car : driver.cars) per_car[car.id].push_back(&car);
    }
    std::vector<CarScoreContainer> out;
    for (const auto& car : cars) {
        auto found = per_car.find(car.id);
        // Cars without a score are left out, and so are scores whose car id is not in the list.
        if (found != per_car.end()) out.push_back(merge_car(car.id, found->second));
    }
    return out;
}

}  // namespace

CarScoreSet CarScoreSet::generate(std::span<const SectorScore> pairs) {
    std::array<std::optional<std::uint16_t>, 4> sectors;
    for (const auto& [index, score] : pairs) {
        // An index past 3 is ignored; without the check it would write outside the array.
        if (index < sectors.size()) sectors[index] = score;
    }
    return with_overall(sectors);
}

// Gives a car's scores from its tracks, each track counting once however many categories it holds.
CarScoreSet CarScoreSet::generate(std::span<const TrackScoreContainer> items) {
    return merge(items, [](const TrackScoreContainer& c) -> const CarScoreSet& { return c.scores; });
}

// Gives a track's scores from its categories, each with equal weight.
CarScoreSet CarScoreSet::generate(std::span<const CategoryScoreContainer> items) {
    return merge(items, [](const CategoryScoreContainer& c) -> const CarScoreSet& { return c.scores; });
}

// The overall score is the mean of the present sectors, as within one driver:
// three sectors of 100 merge to 100.
CarScoreSet CarScoreSet::from_vec(std::vector<CarScoreSet> sets) {
    return merge(sets, [](const CarScoreSet& s) -> const CarScoreSet& { return s; });
}

void to_json(Json& j, const CategoryScoreContainer& v) { j = platform::json::object_tree(v); }
void to_json(Json& j, const TrackScoreContainer& v) { j = platform::json::object_tree(v); }
void to_json(Json& j, const CarScoreContainer& v) { j = platform::json::object_tree(v); }

// A shorter time is better, so the driver's mean goes on top. Means of 90000 over all cars and
// 60000 with this one give 1.5, squared 2.25, score 225; with 120000 it is 0.75, then 56.25, score
// 56.
std::uint16_t sector_score(std::span<const std::int32_t> any_car, std::span<const std::int32_t> this_car) {
    const std::int32_t mean_any = mean<std::int64_t>(any_car);
    const std::int32_t mean_this = mean<std::int64_t>(this_car);
    // Each step rounded to single precision; the build forbids fusing or widening
    // them (-ffp-contract=off), so a score is the same on every machine.
    float x = static_cast<float>(mean_any) / static_cast<float>(mean_this);
    x = x * x;
    x = x * 100.0f;
    // The range is tested before the cast because converting a float that does not fit is
    // undefined. Comparisons with not-a-number are false and fall through to 0. The fraction is
    // dropped, not rounded.
    if (x > -1.0f && x < 65536.0f) return static_cast<std::uint16_t>(static_cast<std::int32_t>(x));
    return 0;  // also infinite and not-a-number ratios (a mean of 0)
}

// The comparison includes the scored car's own times, so a driver with a single car scores 100
// wherever the mean time is not 0. Several speed settings can map to one category, so a group may
// hold more than one time.
DriverCarScore DriverCarScore::generate(const entity::drivers::Model& driver,
                                        std::span<const BestData> records) {
    // The driver's times with every car, per (track, category, sector index) ...
    std::map<std::tuple<std::int16_t, SpeedCategoryValue, std::int16_t>, std::vector<std::int32_t>> any_car;
    // ... and per (car, track, category), by sector index.
    std::map<std::tuple<std::int16_t, std::int16_t, SpeedCategoryValue>, std::array<std::vector<std::int32_t>, 4>>
        per_car;
    for (const auto& r : records) {
        // The sector is used as an index into an array of four below, so others must be dropped
        // first.
        if (r.driver != driver.id || r.sector < 0 || r.sector > 3) continue;
        any_car[{r.track, r.speed.value(), r.sector}].push_back(r.time);
        per_car[{r.car, r.track, r.speed.value()}][static_cast<std::size_t>(r.sector)].push_back(r.time);
    }

    DriverCarScore out;
    out.driver = driver.id;
    // The map runs by car, then track, then category, so entries of one car, and of one track
    // within it, are adjacent. Comparing with back() below relies on this; another key order would
    // create the same container twice.
    for (const auto& [key, times] : per_car) {
        const auto& [car, track, category] = key;
        std::vector<SectorScore> pairs;
        for (std::int16_t s = 0; s < 4; ++s) {
            const auto& own = times[static_cast<std::size_t>(s)];
            if (own.empty()) continue;
            // at() finds its key: each time in `own` was also added to any_car under the same
            // track, category and sector.
            pairs.emplace_back(static_cast<std::size_t>(s), sector_score(any_car.at({track, category, s}), own));
        }
        if (pairs.empty()) continue;
        if (out.cars.empty() || out.cars.back().id != car) out.cars.push_back(CarScoreContainer{car, {}, {}});
        // Taken after the push_back above, which may move the elements of out.cars.
        auto& tracks = out.cars.back().tracks;
        if (tracks.empty() || tracks.back().id != track) tracks.push_back(TrackScoreContainer{track, {}, {}});
        tracks.back().categories.push_back(CategoryScoreContainer{category, CarScoreSet::generate(pairs)});
    }
    // Runs once the tree is complete, and tracks come before their car, whose scores are computed
    // from theirs.
    for (auto& car : out.cars) {
        for (auto& track : car.tracks) track.scores = CarScoreSet::generate(track.categories);
        car.scores = CarScoreSet::generate(car.tracks);
    }
    return out;
}

// The driver and pool are held by reference across the read, so they must outlive the awaitable. A
// failed read leaves a result without cars.
asio::awaitable<DriverCarScore> DriverCarScore::generate(const entity::drivers::Model& driver,
                                                         platform::pg::Pool& db) {
    const best::BestFilters every_record{};
    auto records = co_await best::retrieve_limited_best_records(db, every_record);
    co_return generate(driver, records);
}

asio::awaitable<std::vector<CarScoreContainer>> get_car_scores(const AppState& state) {
    // No order is requested, since the integer sums over drivers come out the same in any order.
    auto drivers = co_await tolvane_db::select_all<entity::drivers::Entity>(*state.db);
    if (!drivers) {
        report_failure("drivers", drivers.error());
        co_return std::vector<CarScoreContainer>{};
    }
    if (drivers->empty()) co_return std::vector<CarScoreContainer>{};

    // The records do not depend on the driver: read once, handed to each driver.
    const best::BestFilters every_record{};
    auto records = co_await best::retrieve_limited_best_records(*state.db, every_record);
    if (records.empty()) co_return std::vector<CarScoreContainer>{};
    std::map<std::int16_t, std::vector<BestData>> per_driver;
    for (auto& r : records) per_driver[r.driver].push_back(r);
    std::vector<DriverCarScore> scores;
    scores.reserve(drivers->size());
    // A driver without records gets an empty list from operator[] and so a result without cars,
    // which adds nothing to the merge.
    for (const auto& driver : *drivers) scores.push_back(DriverCarScore::generate(driver, per_driver[driver.id]));

    // The order matters here: merge_per_car keeps it, and the result is promised by ascending id.
    auto cars = co_await tolvane_db::select_all<entity::cars::Entity>(*state.db, R"(ORDER BY "id" ASC)");
    if (!cars) {
        report_failure("cars", cars.error());
        co_return std::vector<CarScoreContainer>{};
    }
    co_return merge_per_car(scores, *cars);
}

std::vector<Route> routes(const AppState& state) {
    std::vector<Route> out;
    out.push_back(api::get("/api/v1/cars/scores", state, NoInput{}, &get_car_scores, document<__path_get_car_scores>()));
    return out;
}

}  // namespace tolvane_backend::api::car_score
