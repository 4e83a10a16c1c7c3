// Behaviour that holds over the plain reading of the intake's rules: nothing
// lost under concurrency, exact category filters, no record lost to a key
// collision, one consistent set of best records, lap times kept on tracks
// without sectors, and events announced only once stored.
#include <algorithm>
#include <set>

#include "src/api/data_interface/messages.h"
#include "tests/intake/fixture.h"

namespace intake_test {
namespace {

constexpr std::int64_t kEvent = 1773511500000;

std::size_t count(const Outcome& out, std::string_view event) {
    return std::count_if(out.pushes.begin(), out.pushes.end(), [&](const Push& p) { return p.event == event; });
}

class MendsTest : public IntakeTest {
protected:
    void add_track(int id, int sectors) {
        sql(fmt::format("INSERT INTO tracks (id, name, sectors) VALUES ({}, 'Track {}', {})", id, id, sectors));
    }
    Rows bests(std::string_view where) const {
        return sql(fmt::format("SELECT sector, driver, car, speed, record_type, event, lap, time FROM best_records "
                               "WHERE {} ORDER BY sector, record_type, driver, car",
                               where));
    }
};

// Twenty drivers post their first laps at the same moment, all in the same
// new car: every car/driver/driver_car collision is absorbed, every driver is
// enrolled (stored and in memory), every lap stored, and the best records are
// those of laps handled one after another.
TEST_F(MendsTest, TwentyConcurrentFirstLapsAreAllKept) {
    send(event_start(kEvent));
    std::vector<Json> laps;
    for (std::int16_t d = 1; d <= 20; ++d) {
        laps.push_back(lap_update({.driver = d, .car = 10, .speed = 8, .lap = 1, .laptime = 30000 + 10 * d,
                                   .sectors = {10000 + 3 * d, 10000 + 3 * d, 10000 + 4 * d}}));
    }
    auto out = send_all(laps);
    EXPECT_TRUE(out.lines.empty()) << out.lines.front();
    EXPECT_EQ(count(out, "added_driver"), 20u);
    EXPECT_EQ(count(out, "new_lap"), 20u);

    std::set<std::int16_t> expected;
    for (std::int16_t d = 1; d <= 20; ++d) expected.insert(d);
    auto stored = sql("SELECT unnest(driver_ids) FROM events");
    std::set<std::int16_t> enrolled;
    for (const auto& row : stored) enrolled.insert(static_cast<std::int16_t>(std::stoi(row[0])));
    EXPECT_EQ(enrolled, expected);
    EXPECT_EQ(stored.size(), 20u) << "no driver twice";
    auto in_memory = current_event().driver_ids.value_or(std::vector<std::int16_t>{});
    EXPECT_EQ(std::set<std::int16_t>(in_memory.begin(), in_memory.end()), expected);
    EXPECT_EQ(in_memory.size(), 20u);

    EXPECT_EQ(sql("SELECT count(*) FROM laps"), (Rows{{"20"}}));
    EXPECT_EQ(sql("SELECT count(*) FROM cars"), (Rows{{"1"}}));
    EXPECT_EQ(sql("SELECT count(*) FROM drivers"), (Rows{{"20"}}));
    EXPECT_EQ(sql("SELECT count(*) FROM driver_car"), (Rows{{"20"}}));

    // Driver 1 is fastest everywhere: one Track row per sector, and every other
    // driver keeps exactly one Driver row per sector.
    EXPECT_EQ(sql("SELECT sector, driver FROM best_records WHERE record_type = 'track' ORDER BY sector"),
              (Rows{{"0", "1"}, {"1", "1"}, {"2", "1"}, {"3", "1"}}));
    EXPECT_EQ(sql("SELECT count(*), count(DISTINCT (sector, driver)) FROM best_records WHERE record_type = 'driver'"),
              (Rows{{"76", "76"}}));
    EXPECT_EQ(sql("SELECT count(*) FROM best_records"), (Rows{{"80"}}));
}

// Two laps of one new driver at once: enrolled once, announced once, both laps stored.
TEST_F(MendsTest, ConcurrentLapsOfOneNewDriverEnrolItOnce) {
    send(event_start(kEvent));
    auto out = send_all({lap_update({.driver = 5, .lap = 1}), lap_update({.driver = 5, .lap = 2, .laptime = 29000,
                                                                          .sectors = {9000, 10000, 10000}})});
    EXPECT_EQ(count(out, "added_driver"), 1u);
    EXPECT_EQ(sql("SELECT driver_ids FROM events"), (Rows{{"{5}"}}));
    EXPECT_EQ(sql("SELECT count(*) FROM laps WHERE driver_id = 5"), (Rows{{"2"}}));
    EXPECT_EQ(current_event().driver_ids, (std::vector<std::int16_t>{5}));
}

// A car without a speed setting is compared with every stored setting outside
// 1 to 15, not just with -1; settings inside the range keep their own class.
TEST_F(MendsTest, UnknownCategoryMatchesEverySettingOutsideTheRange) {
    send(event_start(kEvent));
    auto out = send(lap_update({.driver = 1, .car = 10, .speed = 16, .laptime = 30000}));
    EXPECT_EQ(count(out, "track_best"), 4u);

    out = send(lap_update({.driver = 2, .car = 20, .speed = std::nullopt, .laptime = 31000,
                           .sectors = {10000, 11000, 10000}}));
    EXPECT_EQ(count(out, "track_best"), 0u);
    EXPECT_EQ(count(out, "driver_event_best"), 4u);
    EXPECT_EQ(bests("sector = 0 AND driver = 2"), (Rows{{"0", "2", "20", "-1", "driver", std::to_string(kEvent), "1",
                                                          "31000"}}));

    out = send(lap_update({.driver = 3, .car = 30, .speed = 5, .laptime = 35000, .sectors = {11000, 12000, 12000}}));
    EXPECT_EQ(count(out, "track_best"), 4u) << "class B has no records yet";
}

// The driver returns to a car whose Car-level row still holds an older time:
// the new Track record takes that row's key and replaces it.
TEST_F(MendsTest, NewRecordReplacesTheDriversOwnRowWithTheSameKey) {
    add_track(3, 1);  // one sector: index 1 mirrors the whole lap
    send(event_start(kEvent, "race", {{"id", 3}, {"name", "Track 3"}}));
    auto lap = [](std::int16_t car, std::int16_t n, std::int32_t time) {
        return lap_update({.driver = 1, .car = car, .speed = 8, .lap = n, .laptime = time, .sectors = {time}});
    };
    send(lap(10, 1, 30000));
    send(lap(11, 2, 29000));
    auto out = send(lap(10, 3, 28000));
    EXPECT_TRUE(out.lines.empty()) << out.lines.front();
    const std::string e = std::to_string(kEvent);
    const Json row{{"track", 3}, {"sector", 0},      {"driver", 1},   {"car", 10},    {"speed", 8},
                   {"record_type", "Track"}, {"event", kEvent}, {"lap", 3}, {"time", 28000}};
    ASSERT_EQ(out.pushes.size(), 3u);
    EXPECT_EQ(out.pushes[1], (Push{"track_best", row}));
    EXPECT_EQ(bests("track = 3 AND sector = 0"), (Rows{{"0", "1", "10", "8", "track", e, "3", "28000"},
                                                       {"0", "1", "11", "8", "car", e, "2", "29000"}}));
}

// Of two rows for the same sector in a list, the faster one is compared.
TEST_F(MendsTest, FastestRowOfAListCounts) {
    const std::int64_t earlier = kEvent - 86'400'000;
    sql(fmt::format(
        "INSERT INTO events (id, alias, type, track_id) VALUES ({0}, 'old', 'race', 1);"
        "INSERT INTO drivers (id, name) VALUES (8, 'Eight'), (9, 'Nine');"
        "INSERT INTO cars (id, name, scale) VALUES (80, 'Car 80', 32);"
        "INSERT INTO laps VALUES ({0}, 1, 8, '{{}}', 25000), ({0}, 1, 9, '{{}}', 20000);"
        "INSERT INTO best_records VALUES (1, 0, 8, 80, 8, 'track', {0}, 1, 25000), (1, 0, 9, 80, 8, 'track', {0}, 1, 20000)",
        earlier));
    send(event_start(kEvent));
    auto out = send(lap_update({.driver = 1, .car = 10, .speed = 8, .laptime = 22000, .sectors = {7000, 7000, 8000}}));
    ASSERT_GE(out.pushes.size(), 3u);
    EXPECT_EQ(out.pushes[2].event, "event_best");
    EXPECT_EQ(out.pushes[2].payload["sector"], 0);
}

// The whole check is one transaction: an error at sector 2 leaves no row of
// the lap's check, undoes the demotions made before it, and pushes nothing.
TEST_F(MendsTest, FailedCheckIsRolledBackAndPushesNothing) {
    send(event_start(kEvent));
    send(lap_update({.driver = 2, .car = 20, .laptime = 30000}));
    sql("CREATE FUNCTION refuse_sector_2() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN IF NEW.sector = 2 THEN RAISE EXCEPTION 'sector 2 refused'; END IF; RETURN NEW; END $$;"
        "CREATE TRIGGER refuse BEFORE INSERT ON best_records FOR EACH ROW EXECUTE FUNCTION refuse_sector_2()");
    auto out = send(lap_update({.driver = 1, .car = 10, .laptime = 27000, .sectors = {9000, 9000, 9000}}));
    EXPECT_EQ(out.pushes.size(), 2u);
    EXPECT_EQ(out.pushes[0].event, "added_driver");
    EXPECT_EQ(out.pushes[1].event, "new_lap");
    ASSERT_GE(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], "[WARNING] Error while checking best records: Error {");
    EXPECT_NE(out.lines[2].find("sector 2 refused"), std::string::npos) << out.lines[2];
    EXPECT_EQ(sql("SELECT driver, record_type FROM best_records ORDER BY sector"),
              (Rows{{"2", "track"}, {"2", "track"}, {"2", "track"}, {"2", "track"}}));
}

// On a track without sectors a lap without sector times keeps its time.
TEST_F(MendsTest, LapOnTrackWithoutSectorsKeepsItsTime) {
    add_track(4, 0);
    send(event_start(kEvent, "practice", {{"id", 4}, {"name", "Track 4"}}));
    auto out = send(lap_update({.driver = 1, .laptime = 30000, .sectors = {}}));
    EXPECT_EQ(out.lines, (std::vector<std::string>{"[src/smartrace/lap:40:13] difference = -30000",
                                                   "[src/smartrace/lap:40:13] sum = 0"}));
    EXPECT_EQ(sql("SELECT sector_times, total_time FROM laps"), (Rows{{"{30000}", "30000"}}));
}

// "event.start" naming a track the database lacks stores it (not announced
// as "new_track"); the event follows and is announced once stored.
TEST_F(MendsTest, EventStartStoresAnUnknownTrack) {
    auto out = send(event_start(kEvent, "qualifying",
                                {{"id", 7}, {"name", "New"}, {"name_short", "N"}, {"length", "2.25"},
                                 {"track_svg", "<svg/>"}}));
    ASSERT_EQ(out.pushes.size(), 1u);
    EXPECT_EQ(out.pushes[0].event, "new_event");
    EXPECT_EQ(out.pushes[0].payload["track_id"], 7);
    EXPECT_EQ(sql("SELECT id, name, name_short, length, image, track_svg, sectors FROM tracks WHERE id = 7"),
              (Rows{{"7", "New", "N", "23", "<null>", "<svg/>", "3"}}));
    EXPECT_EQ(sql("SELECT type, track_id FROM events"), (Rows{{"qualifying", "7"}}));
    EXPECT_EQ(current_track(), 7);
    EXPECT_EQ(current_event().id, kEvent);
}

// A repeated start makes the stored event current again, as stored.
TEST_F(MendsTest, RepeatedStartMakesTheStoredEventCurrent) {
    send(event_start(kEvent));
    send(status_change(kEvent + 10, {{"old", "running"}}));
    ASSERT_EQ(current_event().id, 0);
    auto out = send(event_start(kEvent, "practice"));
    EXPECT_TRUE(out.lines.empty()) << out.lines.front();
    ASSERT_EQ(out.pushes.size(), 1u);
    EXPECT_EQ(out.pushes[0].event, "new_event");
    EXPECT_EQ(out.pushes[0].payload["alias"], "Race 2026/03/14 18:05");
    EXPECT_EQ(current_event().id, kEvent);
    EXPECT_EQ(current_event().type, "race");
    EXPECT_EQ(event_state().state, "prepare_for_start");
    EXPECT_EQ(sql("SELECT count(*) FROM events"), (Rows{{"1"}}));
}

// A new event that cannot be stored is not announced and changes no state.
TEST_F(MendsTest, EventThatCannotBeStoredLeavesTheStateAlone) {
    send(event_start(kEvent));
    send(status_change(kEvent + 10, {{"old", "prepare_for_start"}, {"new", "running"}}));
    sql("CREATE FUNCTION refuse_event() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'no new events'; END $$;"
        "CREATE TRIGGER refuse BEFORE INSERT ON events FOR EACH ROW EXECUTE FUNCTION refuse_event()");
    add_track(2, 3);
    for (const Json& message : {event_start(kEvent + 1000, "race", {{"id", 2}, {"name", "Track 2"}}),
                                status_change(kEvent + 2000, {{"new", "running"}})}) {
        auto out = send(message);
        EXPECT_TRUE(out.pushes.empty()) << message.dump();
        ASSERT_FALSE(out.lines.empty()) << message.dump();
        EXPECT_EQ(out.lines[0], "[ERROR] Error inserting new event into database: Error {");
        EXPECT_EQ(current_event().id, kEvent);
        EXPECT_EQ(current_track(), 1);
        EXPECT_EQ(event_state().state, "running");
    }

    // Nor is one whose track cannot be stored.
    sql("DROP TRIGGER refuse ON events;"
        "CREATE TRIGGER refuse BEFORE INSERT ON tracks FOR EACH ROW EXECUTE FUNCTION refuse_event()");
    auto out = send(event_start(kEvent + 3000, "race", {{"id", 9}, {"name", "Track 9"}}));
    EXPECT_TRUE(out.pushes.empty());
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines[0], "[ERROR] Error inserting the track of the new event into database: Error {");
    EXPECT_EQ(sql(fmt::format("SELECT count(*) FROM events WHERE id = {}", kEvent + 3000)), (Rows{{"0"}}));
    EXPECT_EQ(current_event().id, kEvent);
    EXPECT_EQ(current_track(), 1);
}

// Texts reach the database whole: the stored rows hold what was pushed, and
// a text the database cannot store (a NUL character) is refused with 422
// before anything of its message is stored or pushed.
TEST_F(MendsTest, StoredTextsAreThePushedOnesOrNothingIsStored) {
    send(event_start(kEvent));
    auto out = send(lap_update({.driver = 1, .car = 10, .car_name = "Car \u0001\u00e9 [4]",
                                .driver_name = "A\u0001B \u00c5\u00f6 \U0001F3CE"}));
    ASSERT_GE(out.pushes.size(), 1u);
    ASSERT_EQ(out.pushes[0].event, "added_driver");
    EXPECT_EQ(sql("SELECT name FROM drivers"), (Rows{{out.pushes[0].payload["name"].get<std::string>()}}));
    EXPECT_EQ(out.pushes[0].payload["name"], "A\u0001B \u00c5\u00f6 \U0001F3CE");
    EXPECT_EQ(sql("SELECT name FROM cars"), (Rows{{"Car \u0001\u00e9"}}));

    Json with_nul = lap_update({.driver = 2, .car = 20, .driver_name = std::string("A\0B", 3)});
    auto refused = tolvane_backend::api::data_interface::read_wrapper(with_nul.dump());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, platform::http::JsonErrorKind::Data);
    EXPECT_EQ(refused.error().message, "event_data.driver_data.name: a NUL character (\\u0000) cannot be stored");
    EXPECT_EQ(sql("SELECT count(*) FROM drivers WHERE id = 2"), (Rows{{"0"}}));
}

}  // namespace
}  // namespace intake_test
