// GET /api/v2/tracks and /api/v2/track: each track with its events (highest
// id first) and their seasons (each once, ascending), the row flattened after
// them; the list and the single track agree.
#include <string>

#include <nlohmann/json.hpp>

#include "tests/api/fixture.h"

namespace {

using Json = nlohmann::ordered_json;

class TracksTest : public api_test::ApiTest {
protected:
    // Track 1 "Home" (from the fixture) with one event without a season;
    // track 2 without events; track 7 with events of two seasons, given out
    // of order, one without a season.
    void seed() {
        sql("INSERT INTO tracks (id, name, name_short, length, image, track_svg, sectors) VALUES "
            "(7, 'Seven', 'S7', 2400, 'seven.png', '<svg/>', 2),"
            "(2, 'Two', NULL, NULL, NULL, NULL, 3);"
            "INSERT INTO seasons (id, title, start_date) VALUES (1, 'First', 0), (2, 'Second', 10), (3, 'Unused', 20);"
            "INSERT INTO events (id, alias, type, track_id, driver_ids, season_id) VALUES "
            "(100, 'a', 'race', 7, NULL, 2),"
            "(300, 'b', 'race', 7, NULL, 1),"
            "(50, 'h', 'practice', 1, NULL, NULL),"
            "(200, 'c', 'qualifying', 7, '{1,2}', 2),"
            "(400, 'd', 'race', 7, NULL, NULL)");
    }
};

const std::string kJson = "application/json";
const std::string kText = "text/plain; charset=utf-8";

// The JSON of one track: its lists, then the keys of its row.
std::string track_json(const std::string& events, const std::string& seasons, const std::string& row) {
    return R"({"events":)" + events + R"(,"seasons":)" + seasons + "," + row + "}";
}

const std::string kRow7 =
    R"("id":7,"name":"Seven","name_short":"S7","length":2400,"image":"seven.png","track_svg":"<svg/>","sectors":2)";
const std::string kRow2 =
    R"("id":2,"name":"Two","name_short":null,"length":null,"image":null,"track_svg":null,"sectors":3)";
const std::string kRow1 =
    R"("id":1,"name":"Home","name_short":null,"length":null,"image":null,"track_svg":null,"sectors":3)";
const std::string kTrack7 = track_json("[400,300,200,100]", "[1,2]", kRow7);
const std::string kTrack2 = track_json("[]", "[]", kRow2);
const std::string kTrack1 = track_json("[50]", "[]", kRow1);

TEST_F(TracksTest, ListHoldsEveryTrackHighestIdFirstWithItsEventsAndSeasons) {
    seed();
    const std::string list = "[" + kTrack7 + "," + kTrack2 + "," + kTrack1 + "]";
    expect_answer({"/api/v2/tracks", 200, kJson, list});

    // Each entry of the list is exactly what the single track answers.
    for (const auto& entry : Json::parse(list)) {
        expect_answer({"/api/v2/track?track=" + std::to_string(entry["id"].get<int>()), 200, kJson, entry.dump()});
    }

    sql("DELETE FROM events; DELETE FROM tracks");
    expect_answer({"/api/v2/tracks", 200, kJson, "[]"});
}

TEST_F(TracksTest, SingleTrackAnswers) {
    seed();
    expect_answers({
        {"/api/v2/track?track=7", 200, kJson, kTrack7},
        {"/api/v2/track?track=2&other=x", 200, kJson, kTrack2},
        {"/api/v2/track?track=9", 404, kText, "Not Found"},
        {"/api/v2/track", 400, kText, "Failed to deserialize query string: missing field `track`"},
        {"/api/v2/track?id=7", 400, kText, "Failed to deserialize query string: missing field `track`"},
        {"/api/v2/track?track=x", 400, kText,
         "Failed to deserialize query string: track: invalid digit found in string"},
        {"/api/v2/track?track=-40000", 400, kText,
         "Failed to deserialize query string: track: number too small to fit in target type"},
    });
}

// When the events cannot be read the tracks are still answered, with empty lists.
TEST_F(TracksTest, UnreadableEventsLeaveTheListsEmpty) {
    seed();
    sql("ALTER TABLE events RENAME TO events_gone");
    const std::string warning = "[WARNING] Unable to retrieve the events of tracks from database: ";
    const std::string track7 = track_json("[]", "[]", kRow7);
    expect_answers({
        {"/api/v2/tracks", 200, kJson, "[" + track7 + "," + kTrack2 + "," + track_json("[]", "[]", kRow1) + "]",
         warning},
        {"/api/v2/track?track=7", 200, kJson, track7, warning},
    });
}

TEST_F(TracksTest, FailedTrackReadAnswersEmptyListOrNotFound) {
    seed();
    break_database();
    expect_answers({
        {"/api/v2/tracks", 200, kJson, "[]", "[WARNING] Unable to retrieve tracks from database: "},
        {"/api/v2/track?track=7", 404, kText, "Not Found", "[WARNING] Unable to retrieve track 7 from database: "},
    });
}

}  // namespace
