// GET /api/v2/tv_data: the current track, the drivers of the current event
// with their cars, the event and its state as the shared state holds them,
// the event's laps; the failure answers; and drivers enrolled while the event
// runs.
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/pg/pg.h"
#include "tests/api/fixture.h"

namespace {

using Json = nlohmann::ordered_json;
using tolvane_backend::shared_types::CompactEventState;
using tolvane_db::entity::events::Model;

class TvTest : public api_test::ApiTest {
protected:
    // Event 1000 on track 1 lists drivers 1 to 4: driver 1 drives car 10 at
    // speed 8 (and drove car 11 in event 900), driver 2 car 11 at speed 15,
    // driver 3 has no car in the event and driver 4 has no drivers row.
    void seed() {
        sql("INSERT INTO tracks (id, name, sectors) VALUES (2, 'Second', 2);"
            "INSERT INTO drivers (id, name, name_short, start_no) VALUES (1, 'Ann', 'ANN', 11), (2, 'Ben', NULL, NULL),"
            " (3, 'Cid', 'CID', 3);"
            "INSERT INTO cars (id, name, scale) VALUES (10, 'Ten', 32), (11, 'Eleven', 32);"
            "INSERT INTO events (id, alias, type, track_id, driver_ids, season_id) VALUES"
            " (900, 'Before', 'race', 1, '{1}', NULL), (1000, 'Evening', 'race', 1, '{1,2,3,4}', NULL);"
            "INSERT INTO driver_car (car, driver, event, speed) VALUES (11, 1, 900, 15), (10, 1, 1000, 8),"
            " (11, 2, 1000, 15);"
            "INSERT INTO laps (event_id, lap, driver_id, sector_times, total_time) VALUES"
            " (1000, 1, 1, '{10000,10100,10200}', 30300), (1000, 1, 2, '{9000,9000}', 27000),"
            " (900, 1, 1, '{1,1,1}', 3)");
        make_current(Model{1000, "Evening", "race", 1, std::vector<std::int16_t>{1, 2, 3, 4}, std::nullopt},
                     CompactEventState{1005, "running"});
    }

    void make_current(Model event, CompactEventState state) {
        {
            std::unique_lock lock(state_->current_event->mutex);
            state_->current_event->value = std::move(event);
        }
        std::lock_guard lock(state_->event_state->mutex);
        state_->event_state->value = std::move(state);
    }
};

const std::string kJson = "application/json";
const std::string kText = "text/plain; charset=utf-8";
const std::string kHome =
    R"({"id":1,"name":"Home","name_short":null,"length":null,"image":null,"track_svg":null,"sectors":3})";
const std::string kDrivers =
    R"([{"id":1,"name":"Ann","name_short":"ANN","picture":null,"start_no":11,"start_no_color_background":null,)"
    R"("start_no_color_text":null,"start_no_color_border":null,"start_no_text_style":null,"car":10,"category":"A",)"
    R"("points":null},)"
    R"({"id":2,"name":"Ben","name_short":null,"picture":null,"start_no":null,"start_no_color_background":null,)"
    R"("start_no_color_text":null,"start_no_color_border":null,"start_no_text_style":null,"car":11,"category":"S+",)"
    R"("points":null},)"
    R"({"id":3,"name":"Cid","name_short":"CID","picture":null,"start_no":3,"start_no_color_background":null,)"
    R"("start_no_color_text":null,"start_no_color_border":null,"start_no_text_style":null,"car":-1,)"
    R"("category":"Unknown","points":null}])";
const std::string kEvent =
    R"({"id":1000,"alias":"Evening","type":"race","track_id":1,"driver_ids":[1,2,3,4],"season_id":null})";
const std::string kState = R"({"time":1005,"state":"running"})";
const std::string kLaps =
    R"([{"event_id":1000,"lap":1,"driver_id":1,"sector_times":[10000,10100,10200],"total_time":30300},)"
    R"({"event_id":1000,"lap":1,"driver_id":2,"sector_times":[9000,9000],"total_time":27000}])";

std::string tv_body(const std::string& track, const std::string& drivers, const std::string& event,
                    const std::string& state, const std::string& laps) {
    return R"({"track":)" + track + R"(,"drivers":)" + drivers + R"(,"event":)" + event + R"(,"event_state":)" +
           state + R"(,"laps":)" + laps + "}";
}

TEST_F(TvTest, RunningEventWithItsDriversCarsAndLaps) {
    seed();
    expect_answer({"/api/v2/tv_data?anything=1", 200, kJson, tv_body(kHome, kDrivers, kEvent, kState, kLaps)});
}

// The answer shows what the shared state holds, not what the database says
// about the event: its track is the current track, its drivers the listed ones.
TEST_F(TvTest, AnswerFollowsTheSharedState) {
    seed();
    struct Case {
        std::string name;
        std::int16_t track;
        Model event;
        CompactEventState state;
        std::string body;
    };
    const std::string second =
        R"({"id":2,"name":"Second","name_short":null,"length":null,"image":null,"track_svg":null,"sectors":2})";
    const Case cases[] = {
        {"no event running", 1, Model{0, "", "", 1, std::nullopt, std::nullopt}, CompactEventState{0, "ended"},
         tv_body(kHome, "[]",
                 R"({"id":0,"alias":"","type":"","track_id":1,"driver_ids":null,"season_id":null})",
                 R"({"time":0,"state":"ended"})", "[]")},
        {"no drivers listed", 1, Model{1000, "Evening", "race", 1, std::vector<std::int16_t>{}, std::nullopt},
         CompactEventState{1001, "prepare_for_start"},
         tv_body(kHome, "[]",
                 R"({"id":1000,"alias":"Evening","type":"race","track_id":1,"driver_ids":[],"season_id":null})",
                 R"({"time":1001,"state":"prepare_for_start"})", kLaps)},
        {"current track differs from the event's", 2,
         Model{1000, "Evening", "race", 1, std::vector<std::int16_t>{1, 2, 3, 4}, std::nullopt},
         CompactEventState{1005, "running"}, tv_body(second, kDrivers, kEvent, kState, kLaps)},
        {"listed twice", 1, Model{1000, "Evening", "race", 1, std::vector<std::int16_t>{3, 3}, std::nullopt},
         CompactEventState{1005, "running"},
         tv_body(kHome,
                 R"([{"id":3,"name":"Cid","name_short":"CID","picture":null,"start_no":3,)"
                 R"("start_no_color_background":null,"start_no_color_text":null,"start_no_color_border":null,)"
                 R"("start_no_text_style":null,"car":-1,"category":"Unknown","points":null}])",
                 R"({"id":1000,"alias":"Evening","type":"race","track_id":1,"driver_ids":[3,3],"season_id":null})",
                 kState, kLaps)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_->current_track->store(c.track);
        make_current(c.event, c.state);
        expect_answer({"/api/v2/tv_data", 200, kJson, c.body});
    }
}

TEST_F(TvTest, FailureAnswers) {
    seed();
    struct Case {
        std::int16_t current_track;
        std::string breaks;
        std::string mends;
        api_test::ExpectedAnswer answer;
    };
    const std::string target = "/api/v2/tv_data";
    const Case cases[] = {
        {9, "", "", {target, 400, kText, "Bad Request: Track does not exist"}},
        {1, "ALTER TABLE tracks RENAME TO tracks_gone", "ALTER TABLE tracks_gone RENAME TO tracks",
         {target, 500, kText, "Internal Error: Unable to retrieve track from database",
          "[WARNING] Unable to retrieve track 1 from database: "}},
        {1, "ALTER TABLE drivers RENAME TO drivers_gone", "ALTER TABLE drivers_gone RENAME TO drivers",
         {target, 500, kText, "Internal Error: Unable to retrieve drivers from database",
          "[WARNING] Unable to retrieve the drivers of event 1000 from database: "}},
        {1, "ALTER TABLE driver_car RENAME TO driver_car_gone", "ALTER TABLE driver_car_gone RENAME TO driver_car",
         {target, 500, kText, "Internal Error: Unable to retrieve driver/car combinations from database",
          "[WARNING] Unable to retrieve the cars of event 1000 from database: "}},
        {1, "ALTER TABLE laps RENAME TO laps_gone", "ALTER TABLE laps_gone RENAME TO laps",
         {target, 200, kJson, tv_body(kHome, kDrivers, kEvent, kState, "[]"),
          "[WARNING] Error reading the laps of event 1000 from database: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.body);
        state_->current_track->store(c.current_track);
        if (!c.breaks.empty()) sql(c.breaks);
        expect_answer(c.answer);
        if (!c.mends.empty()) sql(c.mends);
        state_->current_track->store(1);
    }
    // None of it changed the shared state or the data behind it.
    expect_answer({target, 200, kJson, tv_body(kHome, kDrivers, kEvent, kState, kLaps)});
}

// Drivers who join while the event runs are shown at once, with the car they drive.
TEST_F(TvTest, DriversEnrolledDuringTheEventAreListed) {
    auto post = [&](const Json& message) {
        auto res = request(platform::http::Method::Post, "/api/v2/events", message.dump(), "application/json");
        ASSERT_EQ(res.status, 200u) << res.body;
    };
    auto lap = [](int driver, int car, int speed) {
        return Json{{"time", 1},
                    {"event_type", "ui.lap_update"},
                    {"event_data",
                     {{"driver_data", {{"id", driver}, {"name", "Driver " + std::to_string(driver)}}},
                      {"car_data", {{"id", car}, {"name", "Car " + std::to_string(car)}, {"speed", speed}}},
                      {"lap", 1},
                      {"laptime_raw", 30000},
                      {"sector_1_raw", 10000},
                      {"sector_2_raw", 10000},
                      {"sector_3_raw", 10000}}}};
    };
    post(Json{{"time", 5000},
              {"event_type", "event.start"},
              {"event_data", {{"type", "race"}, {"track", {{"id", 1}, {"name", "Home"}}}, {"event_id", 5000}}}});
    post(lap(7, 70, 8));
    post(lap(8, 80, 12));

    auto res = get("/api/v2/tv_data");
    ASSERT_EQ(res.status, 200u);
    const auto tv = Json::parse(res.body);
    EXPECT_EQ(tv["event"]["id"], 5000);
    EXPECT_EQ(tv["event"]["driver_ids"], Json::parse("[7,8]"));
    ASSERT_EQ(tv["drivers"].size(), 2u);
    for (const auto& [i, id, car, category] :
         std::vector<std::tuple<int, int, int, std::string>>{{0, 7, 70, "A"}, {1, 8, 80, "S"}}) {
        EXPECT_EQ(tv["drivers"][i]["id"], id);
        EXPECT_EQ(tv["drivers"][i]["name"], "Driver " + std::to_string(id));
        EXPECT_EQ(tv["drivers"][i]["car"], car);
        EXPECT_EQ(tv["drivers"][i]["category"], category);
    }
    EXPECT_EQ(tv["laps"].size(), 2u);
}

}  // namespace

// The track, the drivers, their cars and the laps do not wait on each other: one round trip.
TEST_F(TvTest, ReadsInOneRoundTrip) {
    seed();
    get("/api/v2/tv_data");  // connections open and statements prepared
    const auto before = platform::pg::round_trips();
    EXPECT_EQ(get("/api/v2/tv_data").status, 200u);
    EXPECT_EQ(platform::pg::round_trips() - before, 1u);
}
