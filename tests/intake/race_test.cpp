// A race from start to finish through the data interface: after each message
// the stored rows, the pushes in order, the race state and the diagnostics.
#include "tests/intake/fixture.h"

namespace intake_test {
namespace {

constexpr std::int64_t kEvent = 1773511500000;  // 2026-03-14 18:05 UTC

Json best(std::int16_t sector, std::int16_t driver, std::int16_t car, std::int16_t speed, const char* type,
          std::int64_t event, std::int16_t lap, std::int32_t time, std::int16_t track = 1) {
    return Json{{"track", track}, {"sector", sector}, {"driver", driver}, {"car", car},   {"speed", speed},
                {"record_type", type}, {"event", event}, {"lap", lap},      {"time", time}};
}

Json lap_row(std::int64_t event, std::int16_t lap, std::int16_t driver, std::vector<std::int32_t> sectors,
             std::int32_t total) {
    return Json{{"event_id", event}, {"lap", lap}, {"driver_id", driver}, {"sector_times", sectors},
                {"total_time", total}};
}

Json driver_info(std::int16_t id, std::int16_t car, const char* category) {
    return Json{{"id", id},
                {"name", fmt::format("Driver {}", id)},
                {"name_short", nullptr},
                {"picture", nullptr},
                {"start_no", nullptr},
                {"start_no_color_background", nullptr},
                {"start_no_color_text", nullptr},
                {"start_no_color_border", nullptr},
                {"start_no_text_style", nullptr},
                {"car", car},
                {"category", category},
                {"points", nullptr}};
}

class RaceTest : public IntakeTest {
protected:
    // Best records of a track, one row per line: sector driver car speed type event lap time.
    Rows bests(int track = 1) const {
        return sql(fmt::format("SELECT sector, driver, car, speed, record_type, event, lap, time FROM best_records "
                               "WHERE track = {} ORDER BY sector, record_type, driver, car",
                               track));
    }
};

TEST_F(RaceTest, FromStartToFinish) {
    const std::string e = std::to_string(kEvent);

    // Start: the event is stored with its season, announced and made current.
    auto out = send(event_start(kEvent));
    const Json event_row{{"id", kEvent}, {"alias", "Race 2026/03/14 18:05"}, {"type", "race"}, {"track_id", 1},
                         {"driver_ids", nullptr}, {"season_id", 1}};
    EXPECT_EQ(out.pushes, (std::vector<Push>{{"new_event", event_row}}));
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(sql("SELECT id, alias, type, track_id, driver_ids, season_id FROM events"),
              (Rows{{e, "Race 2026/03/14 18:05", "race", "1", "<null>", "1"}}));
    EXPECT_EQ(current_event().id, kEvent);
    EXPECT_EQ(event_state().state, "prepare_for_start");
    EXPECT_EQ(event_state().time, kEvent);
    EXPECT_EQ(current_track(), 1);

    // First lap of a new driver with a new car: both stored, the driver enrolled,
    // every time a track record.
    out = send(lap_update({.driver = 1, .car = 10, .speed = 8, .lap = 1, .laptime = 30000,
                           .sectors = {10000, 10000, 10000}, .car_name = "GT3 Coupe [12]"}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{
                              {"added_driver", driver_info(1, 10, "A")},
                              {"new_lap", lap_row(kEvent, 1, 1, {10000, 10000, 10000}, 30000)},
                              {"track_best", best(0, 1, 10, 8, "Track", kEvent, 1, 30000)},
                              {"track_best", best(1, 1, 10, 8, "Track", kEvent, 1, 10000)},
                              {"track_best", best(2, 1, 10, 8, "Track", kEvent, 1, 10000)},
                              {"track_best", best(3, 1, 10, 8, "Track", kEvent, 1, 10000)},
                          }));
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(sql("SELECT id, name, brand, scale, image, brand_logo, name_short, number FROM cars"),
              (Rows{{"10", "GT3 Coupe", "<null>", "32", "<null>", "<null>", "<null>", "12"}}));
    EXPECT_EQ(sql("SELECT id, name, start_no_text_style FROM drivers"), (Rows{{"1", "Driver 1", "<null>"}}));
    EXPECT_EQ(sql("SELECT driver_ids FROM events"), (Rows{{"{1}"}}));
    EXPECT_EQ(sql("SELECT car, driver, event, speed FROM driver_car"), (Rows{{"10", "1", e, "8"}}));
    EXPECT_EQ(current_event().driver_ids, (std::vector<std::int16_t>{1}));

    // A second driver, same category: faster overall and in sectors 1 and 3,
    // equal in sector 2 (a driver record only); the first driver's rows step down.
    const Json colours{{"name_short", "D2"},
                       {"start_no", 7},
                       {"start_no_color_background", "#ff0000"},
                       {"start_no_color_text", "#ffffff"},
                       {"start_no_color_border", "#000000"},
                       {"start_no_text_style", "normal"}};
    out = send(lap_update({.driver = 2, .car = 20, .speed = 9, .lap = 1, .laptime = 29000,
                           .sectors = {9500, 10000, 9500}, .car_name = "Cup Car [LMS]", .driver_extra = colours}));
    Json second = driver_info(2, 20, "A");
    second.update(colours);
    second["start_no_text_style"] = "Normal";
    EXPECT_EQ(out.pushes, (std::vector<Push>{
                              {"added_driver", second},
                              {"new_lap", lap_row(kEvent, 1, 2, {9500, 10000, 9500}, 29000)},
                              {"track_best", best(0, 2, 20, 9, "Track", kEvent, 1, 29000)},
                              {"track_best", best(1, 2, 20, 9, "Track", kEvent, 1, 9500)},
                              {"driver_event_best", best(2, 2, 20, 9, "Driver", kEvent, 1, 10000)},
                              {"track_best", best(3, 2, 20, 9, "Track", kEvent, 1, 9500)},
                          }));
    EXPECT_EQ(sql("SELECT name, number FROM cars WHERE id = 20"), (Rows{{"Cup Car LMS", "<null>"}}));
    EXPECT_EQ(sql("SELECT name_short, picture, start_no, start_no_color_background, start_no_color_text, "
                  "start_no_color_border, start_no_text_style FROM drivers WHERE id = 2"),
              (Rows{{"D2", "<null>", "7", "#ff0000", "#ffffff", "#000000", "Normal"}}));
    EXPECT_EQ(sql("SELECT driver_ids FROM events"), (Rows{{"{1,2}"}}));
    EXPECT_EQ(current_event().driver_ids, (std::vector<std::int16_t>{1, 2}));
    EXPECT_EQ(bests(), (Rows{
                           {"0", "2", "20", "9", "track", e, "1", "29000"},
                           {"0", "1", "10", "8", "driver", e, "1", "30000"},
                           {"1", "2", "20", "9", "track", e, "1", "9500"},
                           {"1", "1", "10", "8", "driver", e, "1", "10000"},
                           {"2", "1", "10", "8", "track", e, "1", "10000"},
                           {"2", "2", "20", "9", "driver", e, "1", "10000"},
                           {"3", "2", "20", "9", "track", e, "1", "9500"},
                           {"3", "1", "10", "8", "driver", e, "1", "10000"},
                       }));

    // Equal times at every level: the lap is stored and nothing else happens.
    out = send(lap_update({.driver = 1, .car = 10, .speed = 8, .lap = 2, .laptime = 30000,
                           .sectors = {10000, 10000, 10000}}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{{"new_lap", lap_row(kEvent, 2, 1, {10000, 10000, 10000}, 30000)}}));
    EXPECT_TRUE(out.lines.empty());

    // The first driver improves: driver records for the lap and sectors 1 and 3
    // (the old rows go), a track record in sector 2 (its own old row goes, the
    // other driver's stays a driver record). The car name change is not stored.
    out = send(lap_update({.driver = 1, .car = 10, .speed = 8, .lap = 3, .laptime = 29500,
                           .sectors = {9800, 9900, 9800}, .car_name = "Renamed [99]"}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{
                              {"new_lap", lap_row(kEvent, 3, 1, {9800, 9900, 9800}, 29500)},
                              {"driver_event_best", best(0, 1, 10, 8, "Driver", kEvent, 3, 29500)},
                              {"driver_event_best", best(1, 1, 10, 8, "Driver", kEvent, 3, 9800)},
                              {"track_best", best(2, 1, 10, 8, "Track", kEvent, 3, 9900)},
                              {"driver_event_best", best(3, 1, 10, 8, "Driver", kEvent, 3, 9800)},
                          }));
    EXPECT_EQ(sql("SELECT name, number FROM cars WHERE id = 10"), (Rows{{"GT3 Coupe", "12"}}));
    EXPECT_EQ(bests(), (Rows{
                           {"0", "2", "20", "9", "track", e, "1", "29000"},
                           {"0", "1", "10", "8", "driver", e, "3", "29500"},
                           {"1", "2", "20", "9", "track", e, "1", "9500"},
                           {"1", "1", "10", "8", "driver", e, "3", "9800"},
                           {"2", "1", "10", "8", "track", e, "3", "9900"},
                           {"2", "2", "20", "9", "driver", e, "1", "10000"},
                           {"3", "2", "20", "9", "track", e, "1", "9500"},
                           {"3", "1", "10", "8", "driver", e, "3", "9800"},
                       }));

    // Status changes: a transition is pushed, held and recorded.
    out = send(status_change(kEvent + 1000, {{"old", "prepare_for_start"}, {"new", "running"}, {"event_id", kEvent}}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{{"event_state", {{"time", kEvent + 1000}, {"state", "running"}}}}));
    EXPECT_EQ(event_state().state, "running");
    EXPECT_EQ(event_state().time, kEvent + 1000);

    // "new" alone naming the current event is a transition too.
    out = send(status_change(kEvent + 2000, {{"new", "suspended"}, {"event_id", kEvent}}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{{"event_state", {{"time", kEvent + 2000}, {"state", "suspended"}}}}));
    EXPECT_EQ(current_event().id, kEvent);

    // Close: the held state (not the posted one) is recorded as left; no event is current.
    out = send(status_change(kEvent + 3000, {{"old", "running"}}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{{"event_state", {{"time", kEvent + 3000}, {"state", "ended"}}}}));
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(current_event().id, 0);
    EXPECT_EQ(current_event().alias, "Race 2026/03/14 18:05");  // only the id changes
    EXPECT_EQ(event_state().state, "ended");
    EXPECT_EQ(sql("SELECT event_id, time, old, new FROM event_state_history ORDER BY time"),
              (Rows{{e, std::to_string(kEvent + 1000), "prepare_for_start", "running"},
                    {e, std::to_string(kEvent + 2000), "<null>", "suspended"},
                    {e, std::to_string(kEvent + 3000), "suspended", "ended"}}));

    // A lap with no current event: car and driver are created, the rest fails
    // with its diagnostics, nothing is pushed.
    out = send(lap_update({.driver = 3, .car = 30, .speed = std::nullopt, .lap = 1}));
    EXPECT_TRUE(out.pushes.empty());
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_TRUE(out.lines[0].starts_with("[WARNING] Error handling driver/car combination: Error { sqlstate: \"23503\""))
        << out.lines[0];
    EXPECT_TRUE(out.lines[1].starts_with("[ERROR] Failed to insert new lap: ")) << out.lines[1];
    EXPECT_EQ(out.lines[1].find("Error {"), std::string::npos) << "display text, not the debug form";
    EXPECT_EQ(sql("SELECT count(*) FROM cars WHERE id = 30"), (Rows{{"1"}}));
    EXPECT_EQ(sql("SELECT count(*) FROM drivers WHERE id = 3"), (Rows{{"1"}}));
    EXPECT_EQ(sql("SELECT count(*) FROM laps WHERE driver_id = 3"), (Rows{{"0"}}));

    // A status change that begins activity without an event start opens a
    // practice event at the message time, whatever the posted status.
    const std::int64_t practice = kEvent + 60'000;
    out = send(status_change(practice, {{"new", "running"}}));
    const Json practice_row{{"id", practice}, {"alias", "Free Practice 2026/03/14 18:06"}, {"type", "free practice"},
                            {"track_id", 1}, {"driver_ids", nullptr}, {"season_id", nullptr}};
    EXPECT_EQ(out.pushes, (std::vector<Push>{{"new_event", practice_row}}));
    EXPECT_EQ(current_event().id, practice);
    EXPECT_EQ(event_state().state, "prepare_for_start");
    EXPECT_EQ(event_state().time, practice);
    EXPECT_EQ(sql(fmt::format("SELECT count(*) FROM event_state_history WHERE event_id = {}", practice)),
              (Rows{{"0"}}));

    // The active track changes to a new one: stored with its length in tenths.
    out = send(set_active_track({{"id", 2}, {"name", "Away"}, {"length", "12.34"}}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{{"new_track", 2}}));
    EXPECT_EQ(sql("SELECT id, name, name_short, length, image, track_svg, sectors FROM tracks WHERE id = 2"),
              (Rows{{"2", "Away", "<null>", "123", "<null>", "<null>", "3"}}));
    EXPECT_EQ(current_track(), 2);
    EXPECT_EQ(current_event().track_id, 2);

    // A practice lap on it is compared with that track's records only.
    out = send(lap_update({.driver = 1, .car = 10, .speed = 8, .lap = 1, .laptime = 40000,
                           .sectors = {10000, 10000, 20000}}));
    ASSERT_EQ(out.pushes.size(), 6u);
    EXPECT_EQ(out.pushes[0], (Push{"added_driver", driver_info(1, 10, "A")}));
    EXPECT_EQ(out.pushes[2], (Push{"track_best", best(0, 1, 10, 8, "Track", practice, 1, 40000, 2)}));

    // An existing track: announced and switched to, the row kept as stored.
    out = send(set_active_track({{"id", 1}, {"name", "Renamed"}, {"length", "99"}}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{{"new_track", 1}}));
    EXPECT_EQ(sql("SELECT name, length FROM tracks WHERE id = 1"), (Rows{{"Home", "<null>"}}));
    EXPECT_EQ(current_track(), 1);

    // Acknowledged kinds change nothing.
    for (const char* tag : {"event.end", "ui.reset", "race.vcs_deployed", "events.pit.enter"}) {
        Json message{{"time", 5}, {"event_type", tag}};
        if (std::string_view(tag) == "event.end") message["event_data"] = {{"1", "Driver 1"}};
        out = send(message);
        EXPECT_TRUE(out.pushes.empty()) << tag;
        EXPECT_TRUE(out.lines.empty()) << tag;
    }
    EXPECT_EQ(current_event().id, practice);
}

}  // namespace
}  // namespace intake_test
