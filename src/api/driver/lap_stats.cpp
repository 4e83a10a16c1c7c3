/*
 * Works out one driver's lap counts and lap-time averages from event, lap, car and driver_car
 * rows. calculate_driver_lap_stats reads the driver_car rows and passes everything to
 * driver_lap_stats, which reads nothing itself. There a group of laps is a vector of pointers into
 * the caller's lap rows, picked by event id. count_against and averages turn a group into entries,
 * and the order of the push_back calls is the order of the output.
 */
#include "src/api/driver/lap_stats.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "db/src/crud.h"
#include "src/diagnostics.h"

namespace tolvane_backend::api::driver {

namespace asio = boost::asio;
namespace events = tolvane_db::entity::events;
namespace laps = tolvane_db::entity::laps;
namespace cars = tolvane_db::entity::cars;
namespace driver_car = tolvane_db::entity::driver_car;
using shared_types::AverageData;
using shared_types::AverageSlots;
using shared_types::AverageType;
using shared_types::EventType;
using shared_types::LapCount;
using shared_types::LapCountType;
using shared_types::SpeedCategory;

std::optional<AverageData> average_of(std::vector<std::int32_t> times) {
    if (times.empty()) return std::nullopt;
    std::sort(times.begin(), times.end());
    // Summed in 64 bits: two times of 1,500,000,000 already exceed a signed 32-bit sum.
    std::int64_t sum = 0;
    for (const auto t : times) sum += t;
    // Signed, since dividing by the unsigned size would turn a negative sum into a huge positive
    // one.
    const auto n = static_cast<std::int64_t>(times.size());
    // For 70, 100, 80 and 90 the sum is 340, so the average is 85; the median is index 4 / 2 = 2
    // of the sorted times, 90; the best is 70.
    return AverageData{
        .average = static_cast<std::int32_t>(sum / n),  // a mean of 32-bit times fits
        .median = times[times.size() / 2],
        .best = times.front(),
    };
}

namespace {

using LapRefs = std::vector<const laps::Model*>;
using EventIds = std::unordered_set<std::int64_t>;
// Reference events: the kind of each, by id.
using EventKinds = std::unordered_map<std::int64_t, EventType>;

// Sets the ascending order of the category map and so of the category entries; two values with the
// same index() share one map entry.
struct CategoryOrder {
    bool operator()(SpeedCategory a, SpeedCategory b) const { return a.index() < b.index(); }
};

template <class Keep>
EventKinds kinds_of(std::span<const events::Model> events, Keep keep) {
    EventKinds out;
    for (const auto& e : events) {
        if (keep(e)) out.emplace(e.id, EventType::from(e.type));
    }
    return out;
}

LapRefs laps_in(const LapRefs& laps, const EventIds& ids) {
    LapRefs out;
    for (const auto* lap : laps) {
        if (ids.contains(lap->event_id)) out.push_back(lap);
    }
    return out;
}

// Every lap counts in `total`; a lap of a reference event also under that
// event's kind.
LapCount count_against(const LapRefs& laps, const EventKinds& reference) {
    LapCount c;
    c.total = static_cast<std::uint32_t>(laps.size());
    for (const auto* lap : laps) {
        const auto kind = reference.find(lap->event_id);
        // Ten laps, four in a reference race and six outside the reference events, give total 10
        // and race 4, so the kinds need not add up to the total.
        if (kind == reference.end()) continue;
        switch (kind->second.value()) {
            case EventType::Race: ++c.race; break;
            case EventType::Qualifying: ++c.qualifying; break;
            case EventType::Practice: ++c.practice; break;
        }
    }
    return c;
}

// Slot 0 from whole laps, slot k from sector k; a lap without sector k adds
// nothing to slot k.
AverageSlots averages(const LapRefs& laps) {
    AverageSlots slots;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        std::vector<std::int32_t> times;
        times.reserve(laps.size());
        for (const auto* lap : laps) {
            // Sector k sits at index k - 1, so a lap with two sector times adds nothing above slot
            // 2.
            if (k == 0) {
                times.push_back(lap->total_time);
            } else if (lap->sector_times.size() >= k) {
                times.push_back(lap->sector_times[k - 1]);
            }
        }
        slots[k] = average_of(std::move(times));
    }
    return slots;
}

}  // namespace

DriverLapStats driver_lap_stats(std::int16_t driver, std::span<const events::Model> events,
                                std::span<const laps::Model> laps, std::span<const cars::Model> cars,
                                std::span<const driver_car::Model> driver_cars) {
    DriverLapStats out;
    LapRefs all;
    all.reserve(laps.size());
    // Pointers into the caller's rows, so `laps` must stay in place until the return; the result
    // keeps none of them.
    for (const auto& lap : laps) all.push_back(&lap);

    // Every listed event is a reference here; a lap from an event missing in `events` counts in
    // the total but under no kind.
    out.lap_counts.push_back({LapCountType::Overall{count_against(all, kinds_of(events, [](const auto&) {
                                                                       return true;
                                                                   }))}});

    // The category of each event from the driver's own rows only: another
    // driver's car in the same event says nothing about this driver's laps.
    // Grouping by SpeedCategory::from is the category filter's rule, so a
    // setting of 0 is Unknown like -1.
    std::map<SpeedCategory, EventIds, CategoryOrder> category_events;
    for (const auto& row : driver_cars) {
        // An event with two rows of differing speed category lands in both categories, and its
        // laps count in each.
        if (row.driver == driver) category_events[SpeedCategory::from(row.speed)].insert(row.event);
    }

    // Tracks come from `events` alone, so a lap of an unlisted event reaches no track entry.
    std::map<std::int16_t, EventKinds> tracks;
    for (const auto& e : events) tracks[e.track_id].emplace(e.id, EventType::from(e.type));
    for (const auto& [track, track_events] : tracks) {
        LapRefs track_laps;
        for (const auto* lap : all) {
            if (track_events.contains(lap->event_id)) track_laps.push_back(lap);
        }
        for (const auto& [category, ids] : category_events) {
            const auto category_laps = laps_in(track_laps, ids);
            // A category without laps on this track gets no entry, whereas the track entry below
            // is written even for zero laps.
            if (category_laps.empty()) continue;
            out.lap_counts.push_back(
                {LapCountType::TrackCategory{track, category, count_against(category_laps, track_events)}});
        }
        out.lap_counts.push_back({LapCountType::Track{track, count_against(track_laps, track_events)}});
    }

    for (const auto& car : cars) {
        EventIds ids;
        // A lap is tied to a car only through its event: all laps in an event count for each car
        // that has a row for it.
        for (const auto& row : driver_cars) {
            if (row.driver == driver && row.car == car.id) ids.insert(row.event);
        }
        const auto car_laps = laps_in(all, ids);
        out.averages.push_back({AverageType::Car{car.id, averages(car_laps)}});
        out.lap_counts.push_back({LapCountType::Car{
            car.id, count_against(car_laps, kinds_of(events, [&](const auto& e) { return ids.contains(e.id); }))}});
    }

    out.averages.push_back({AverageType::Overall{averages(all)}});

    // Laps from all tracks are pooled here, so a category's averages mix short and long tracks.
    for (const auto& [category, ids] : category_events) {
        const auto category_laps = laps_in(all, ids);
        out.averages.push_back({AverageType::Category{category, averages(category_laps)}});
        // (An init-capture: clang 14, which builds the fuzz targets, cannot capture a structured binding.)
        out.lap_counts.push_back({LapCountType::Category{
            category, count_against(category_laps,
                                    kinds_of(events, [&ids = ids](const auto& e) { return ids.contains(e.id); }))}});
    }

    std::unordered_map<std::int64_t, LapRefs> by_event;
    for (const auto* lap : all) by_event[lap->event_id].push_back(lap);
    for (const auto& e : events) {
        const auto found = by_event.find(e.id);
        // An event without laps still gets its entry, with every slot empty.
        out.averages.push_back({AverageType::Event{e.id, averages(found == by_event.end() ? LapRefs{} : found->second)}});
    }
    return out;
}

// The reference parameters must outlive the co_await; awaiting the call directly, as
// get_driver_stats does, ensures that.
asio::awaitable<DriverLapStats> calculate_driver_lap_stats(platform::pg::Pool& db, std::int16_t driver,
                                                           const std::vector<events::Model>& events,
                                                           const std::vector<laps::Model>& laps,
                                                           const std::vector<cars::Model>& cars) {
    platform::pg::Params params{driver};
    auto rows = co_await tolvane_db::select_all<driver_car::Entity>(db, R"(WHERE "driver" = $1 ORDER BY "car", "event")",
                                                                    params);
    std::vector<driver_car::Model> driver_cars;
    if (rows) {
        driver_cars = std::move(*rows);
    } else {
        // The work goes on without rows: overall, track and event entries come out the same,
        // category entries disappear and each car gets a total of 0.
        diagnostics::warning(
            fmt::format("Error reading the car settings of driver {} from database: {}", driver, rows.error().message));
    }
    co_return driver_lap_stats(driver, events, laps, cars, driver_cars);
}

}  // namespace tolvane_backend::api::driver
