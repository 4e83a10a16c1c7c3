// The event endpoints over a seeded race: the event list with its filters and
// pages, event details and standings, and the event view with its driver
// list, best records and refusals.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/pg/pg.h"
#include "tests/api/fixture.h"

namespace {

using api_test::paginated;

// Track 1 "Home" comes with the fixture.
//
// Event 100, a race of drivers 1, 2 and 3: driver 2 wins on time with the
// same number of laps as driver 1; driver 1 drove two cars (car 3, stored
// first, and car 1). Event 400 lists driver 4 twice, who has no laps, and
// is stored with the type "Race" (not "race"). Event 200 has no driver list,
// event 300 an empty one on track 2.
//
// Best records, stored in key order (which is also the order they are read):
// C car record of driver 1 (speed 5, B), A track record of driver 2 (speed
// 12, S), D track record set in event 400 at speed 4 (B), F at speed 7 (B+),
// H driver record of driver 3 (speed -1), B event record of driver 1 in
// sector 1, E track record of event 400 at speed 0 (Unknown), G on track 2.
constexpr const char* kRace = R"(
    INSERT INTO tracks (id, name, name_short, length, sectors) VALUES (2, 'Away', 'AW', 1200, 2);
    INSERT INTO seasons (id, title, start_date) VALUES (1, 'Winter', 0);
    INSERT INTO drivers (id, name) VALUES (1, 'Ann'), (3, 'Cid'), (4, 'Dee');
    INSERT INTO drivers VALUES (2, 'Bob', 'BOB', 'bob.png', 7, '#000', '#fff', '#f00', 'normal');
    INSERT INTO cars (id, name, scale) VALUES (1, 'One', 32), (2, 'Two', 32), (3, 'Three', 32);
    INSERT INTO events VALUES
        (100, 'Cup', 'race', 1, '{1,2,3}', 1),
        (200, 'Warm-up', 'practice', 1, NULL, NULL),
        (300, 'Qual', 'qualifying', 2, '{}', 1),
        (400, 'Sprint', 'Race', 1, '{4,3,4}', NULL);
    INSERT INTO laps VALUES
        (100, 1, 1, '{1000,2000,2000}', 5000),
        (100, 1, 2, '{900,2000,2000}', 4900),
        (100, 1, 3, '{2000,2000,2000}', 6000),
        (100, 2, 1, '{1200,2000,2000}', 5200),
        (100, 2, 2, '{1000,2000,2000}', 5000),
        (400, 1, 3, '{2500,2200,2300}', 7000);
    INSERT INTO driver_car VALUES
        (3, 1, 100, 12), (1, 1, 100, 5), (2, 2, 100, 12), (3, 3, 100, -1),
        (1, 4, 400, 3), (3, 3, 400, 0);
    INSERT INTO best_records VALUES
        (1, 0, 1, 1, 5, 'car', 100, 2, 5200),
        (1, 0, 2, 2, 12, 'track', 100, 1, 4900),
        (1, 0, 3, 1, 4, 'track', 400, 1, 7000),
        (1, 0, 3, 1, 7, 'track', 400, 1, 6900),
        (1, 0, 3, 3, -1, 'driver', 100, 1, 6000),
        (1, 1, 1, 1, 5, 'event', 100, 1, 1000),
        (1, 2, 3, 3, 0, 'track', 400, 1, 2200),
        (2, 0, 3, 3, -1, 'track', 400, 1, 7000);
)";

const std::string kEvent100 = R"({"id":100,"alias":"Cup","type":"race","track_id":1,"driver_ids":[1,2,3],"season_id":1})";
const std::string kEvent200 =
    R"({"id":200,"alias":"Warm-up","type":"practice","track_id":1,"driver_ids":null,"season_id":null})";
const std::string kEvent300 = R"({"id":300,"alias":"Qual","type":"qualifying","track_id":2,"driver_ids":[],"season_id":1})";
const std::string kEvent400 = R"({"id":400,"alias":"Sprint","type":"Race","track_id":1,"driver_ids":[4,3,4],"season_id":null})";

const std::string kTrack1 = R"({"id":1,"name":"Home","name_short":null,"length":null,"image":null,"track_svg":null,"sectors":3})";
const std::string kTrack2 = R"({"id":2,"name":"Away","name_short":"AW","length":1200,"image":null,"track_svg":null,"sectors":2})";

std::string plain_driver(int id, const char* name) {
    return fmt::format(R"("id":{},"name":"{}","name_short":null,"picture":null,"start_no":null,)"
                       R"("start_no_color_background":null,"start_no_color_text":null,"start_no_color_border":null,)"
                       R"("start_no_text_style":null)",
                       id, name);
}
const std::string kAnn = plain_driver(1, "Ann");
const std::string kBob =
    R"("id":2,"name":"Bob","name_short":"BOB","picture":"bob.png","start_no":7,"start_no_color_background":"#000",)"
    R"("start_no_color_text":"#fff","start_no_color_border":"#f00","start_no_text_style":"normal")";
const std::string kCid = plain_driver(3, "Cid");
const std::string kDee = plain_driver(4, "Dee");

std::string driver_info(const std::string& driver, int car, const char* category, int points) {
    return fmt::format(R"({{{},"car":{},"category":"{}","points":{}}})", driver, car, category, points);
}

const std::string kLaps100 =
    R"([{"event_id":100,"lap":1,"driver_id":1,"sector_times":[1000,2000,2000],"total_time":5000},)"
    R"({"event_id":100,"lap":1,"driver_id":2,"sector_times":[900,2000,2000],"total_time":4900},)"
    R"({"event_id":100,"lap":1,"driver_id":3,"sector_times":[2000,2000,2000],"total_time":6000},)"
    R"({"event_id":100,"lap":2,"driver_id":1,"sector_times":[1200,2000,2000],"total_time":5200},)"
    R"({"event_id":100,"lap":2,"driver_id":2,"sector_times":[1000,2000,2000],"total_time":5000}])";

const std::string kBestA =
    R"({"track":1,"event":100,"speed":"S","driver":2,"sector":0,"lap":1,"time":4900,"car":2,"record_type":"Track"})";
const std::string kBestB =
    R"({"track":1,"event":100,"speed":"B","driver":1,"sector":1,"lap":1,"time":1000,"car":1,"record_type":"Event"})";
const std::string kBestC =
    R"({"track":1,"event":100,"speed":"B","driver":1,"sector":0,"lap":2,"time":5200,"car":1,"record_type":"Car"})";
const std::string kBestD =
    R"({"track":1,"event":400,"speed":"B","driver":3,"sector":0,"lap":1,"time":7000,"car":1,"record_type":"Track"})";
const std::string kBestE =
    R"({"track":1,"event":400,"speed":"Unknown","driver":3,"sector":2,"lap":1,"time":2200,"car":3,"record_type":"Track"})";
const std::string kBestG =
    R"({"track":2,"event":400,"speed":"Unknown","driver":3,"sector":0,"lap":1,"time":7000,"car":3,"record_type":"Track"})";
const std::string kBestH =
    R"({"track":1,"event":100,"speed":"Unknown","driver":3,"sector":0,"lap":1,"time":6000,"car":3,"record_type":"Driver"})";

std::string join(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

std::string extended(const std::string& event, const char* standings) {
    return event.substr(0, event.size() - 1) + R"(,"standings":)" + standings + "}";
}

std::string view(const char* head, const std::string& track, const std::vector<std::string>& drivers,
                 const char* season, const std::string& laps, const std::vector<std::string>& track_bests,
                 const std::vector<std::string>& event_bests, const std::vector<std::string>& driver_bests) {
    return fmt::format(R"({{{},"track":{},"drivers":{},"season":{},"laps":{},"bests":{{"Track":{},"Event":{},"Driver":{}}}}})",
                       head, track, join(drivers), season, laps, join(track_bests), join(event_bests),
                       join(driver_bests));
}

// The answer of event 100: driver 2 first on time, driver 1 in car 1 (the
// lower of its two cars); the B track record set at speed 4 and the Unknown
// one at speed 0 belong to the categories driven; the B+ one and track 2's do not.
const std::string kView100 = view(R"("id":100,"title":"Cup","type":"race")", kTrack1,
                                  {driver_info(kBob, 2, "S", 25), driver_info(kAnn, 1, "B", 18),
                                   driver_info(kCid, 3, "Unknown", 15)},
                                  "1", kLaps100, {kBestA, kBestD, kBestE}, {kBestA, kBestB},
                                  {kBestC, kBestA, kBestH, kBestB});

const std::string kJson = "application/json";
const std::string kText = "text/plain; charset=utf-8";

class EventsTest : public api_test::ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        sql(kRace);
    }

    // Requests `target` with `table` renamed away, so that every read of it fails.
    api_test::Answer without_table(const std::string& table, const std::string& target) {
        sql(fmt::format("ALTER TABLE {0} RENAME TO {0}_gone", table));
        auto res = get(target);
        sql(fmt::format("ALTER TABLE {0}_gone RENAME TO {0}", table));
        return res;
    }
};

std::string query_refusal(const std::string& detail) { return "Failed to deserialize query string: " + detail; }

TEST_F(EventsTest, ListPagesNewestFirstWithFilters) {
    const std::vector<std::string> all = {kEvent400, kEvent300, kEvent200, kEvent100};
    expect_answers({
        {"/api/v2/events", 200, kJson, paginated(all, "0", "100", "0")},
        // Two pages of three: the last page is 1.
        {"/api/v2/events?limit=3", 200, kJson, paginated({kEvent400, kEvent300, kEvent200}, "0", "3", "1")},
        {"/api/v2/events?limit=3&page=1", 200, kJson, paginated({kEvent100}, "1", "3", "1")},
        {"/api/v2/events?limit=1", 200, kJson, paginated({kEvent400}, "0", "1", "3")},
        {"/api/v2/events?limit=4", 200, kJson, paginated(all, "0", "4", "0")},
        {"/api/v2/events?limit=0&page=2", 200, kJson, paginated({kEvent200}, "2", "1", "3")},
        {"/api/v2/events?limit=5000", 200, kJson, paginated(all, "0", "1000", "0")},
        {"/api/v2/events?page=7&last=9", 200, kJson, paginated({}, "7", "100", "0")},
        {"/api/v2/events?page=18446744073709551615", 200, kJson, paginated({}, "18446744073709551615", "100", "0")},
        {"/api/v2/events?season=1", 200, kJson, paginated({kEvent300, kEvent100}, "0", "100", "0")},
        {"/api/v2/events?driver=3", 200, kJson, paginated({kEvent400, kEvent100}, "0", "100", "0")},
        {"/api/v2/events?driver=4", 200, kJson, paginated({kEvent400}, "0", "100", "0")},
        {"/api/v2/events?track=2", 200, kJson, paginated({kEvent300}, "0", "100", "0")},
        {"/api/v2/events?season=1&driver=3&track=1", 200, kJson, paginated({kEvent100}, "0", "100", "0")},
        {"/api/v2/events?season=1&driver=4", 200, kJson, paginated({}, "0", "100", "0")},
        {"/api/v2/events?season=9", 200, kJson, paginated({}, "0", "100", "0")},
        {"/api/v2/events?season=", 400, kText, query_refusal("season: cannot parse integer from empty string")},
        {"/api/v2/events?driver=3&driver=5", 400, kText, query_refusal("duplicate field `driver`")},
        {"/api/v2/events?track=40000", 400, kText,
         query_refusal("track: number too large to fit in target type")},
        {"/api/v2/events?page=-1", 400, kText, query_refusal("invalid digit found in string")},
    });
}

TEST_F(EventsTest, DetailsAndStandings) {
    expect_answers({
        {"/api/v3/event?id=100", 200, kJson, extended(kEvent100, "[[2,25],[1,18],[3,15]]")},
        // Equal points keep the list order; a driver listed twice stands twice.
        {"/api/v3/event?id=400", 200, kJson, extended(kEvent400, "[[3,25],[4,0],[4,0]]")},
        {"/api/v3/event?id=200", 200, kJson, extended(kEvent200, "[]")},
        {"/api/v3/event?id=300", 200, kJson, extended(kEvent300, "[]")},
        {"/api/v3/event?id=999", 200, kJson, "null"},
        {"/api/v3/event", 400, kText, query_refusal("missing field `id`")},
        {"/api/v3/event?ID=100", 400, kText, query_refusal("missing field `id`")},
        {"/api/v3/event/100/standings", 200, kJson, "[[2,25],[1,18],[3,15]]"},
        {"/api/v3/event/400/standings", 200, kJson, "[[3,25],[4,0],[4,0]]"},
        {"/api/v3/event/200/standings", 200, kJson, "[]"},
        {"/api/v3/event/999/standings", 200, kJson, "null"},
        {"/api/v3/event/abc/standings", 400, kText, "Invalid URL: Cannot parse `abc` to a `i64`"},
    });
}

TEST_F(EventsTest, ViewOfAnEvent) {
    // Event 400: driver 3's track record at speed 0 is an Unknown record of
    // this event and stands in all three lists; the B records are not shown,
    // as only C and Unknown cars drove. Its type "Race" reads as practice.
    const std::string view400 =
        view(R"("id":400,"title":"Sprint","type":"practice")", kTrack1,
             {driver_info(kCid, 3, "Unknown", 25), driver_info(kDee, 1, "C", 0), driver_info(kDee, 1, "C", 0)}, "null",
             R"([{"event_id":400,"lap":1,"driver_id":3,"sector_times":[2500,2200,2300],"total_time":7000}])",
             {kBestE}, {kBestE}, {kBestE});
    // Event 300 has no drivers: only the Unknown records of its track.
    const std::string view300 =
        view(R"("id":300,"title":"Qual","type":"qualifying")", kTrack2, {}, "1", "[]", {kBestG}, {}, {});
    expect_answers({
        {"/api/v4/event?id=100", 200, kJson, kView100},
        {"/api/v4/event?id=400", 200, kJson, view400},
        {"/api/v4/event?id=300", 200, kJson, view300},
        {"/api/v4/event?id=999", 404, kText, "Event not found"},
        {"/api/v4/event?id=200", 403, kText, "Event ID invalid"},
        {"/api/v4/event?id=x", 400, kText, query_refusal("id: invalid digit found in string")},
    });
}

TEST_F(EventsTest, ViewRefusesWhatIsMissingInListOrder) {
    // Driver 5 exists but drove no car; driver 9 does not exist; track 9 does not exist.
    sql(R"(
        INSERT INTO drivers (id, name) VALUES (5, 'Eve');
        SET session_replication_role = replica;
        INSERT INTO events VALUES
            (700, 'Lost', 'race', 9, '{1}', NULL),
            (800, 'A', 'race', 1, '{9,5}', NULL),
            (900, 'B', 'race', 1, '{5,9}', NULL),
            (950, 'C', 'race', 1, '{1,5}', NULL);
    )");
    expect_answers({
        {"/api/v4/event?id=700", 500, kText, "Internal Error: No track exists for event"},
        {"/api/v4/event?id=800", 400, kText, "Bad Request: No driver with this ID exists"},
        {"/api/v4/event?id=900", 500, kText, "Internal Error: No car info exists for event"},
        // Driver 1 drove no car in this event either, and comes first.
        {"/api/v4/event?id=950", 500, kText, "Internal Error: No car info exists for event"},
    });
}

TEST_F(EventsTest, FailedReadsKeepTheirAnswersAndWarnOnce) {
    struct FailureCase {
        std::string table;
        std::string target;
        unsigned status;
        std::optional<std::string> content_type;
        std::string body;
    };
    const std::string no_laps =
        view(R"("id":100,"title":"Cup","type":"race")", kTrack1,
             {driver_info(kAnn, 1, "B", 0), driver_info(kBob, 2, "S", 0), driver_info(kCid, 3, "Unknown", 0)}, "1",
             "[]", {kBestA, kBestD, kBestE}, {kBestA, kBestB}, {kBestC, kBestA, kBestH, kBestB});
    const std::string no_bests =
        view(R"("id":100,"title":"Cup","type":"race")", kTrack1,
             {driver_info(kBob, 2, "S", 25), driver_info(kAnn, 1, "B", 18), driver_info(kCid, 3, "Unknown", 15)},
             "1", kLaps100, {}, {}, {});
    const FailureCase cases[] = {
        {"events", "/api/v4/event?id=100", 404, kText, "Event not found"},
        {"tracks", "/api/v4/event?id=100", 500, kText, "Internal Error: No track exists for event"},
        {"drivers", "/api/v4/event?id=100", 400, kText, "Bad Request: No driver with this ID exists"},
        {"driver_car", "/api/v4/event?id=100", 500, kText, "Internal Error: No car info exists for event"},
        {"laps", "/api/v4/event?id=100", 200, kJson, no_laps},
        {"best_records", "/api/v4/event?id=100", 200, kJson, no_bests},
        {"events", "/api/v3/event?id=100", 200, kJson, "null"},
        {"laps", "/api/v3/event?id=100", 200, kJson, extended(kEvent100, "[[1,0],[2,0],[3,0]]")},
        {"events", "/api/v3/event/100/standings", 200, kJson, "null"},
        {"laps", "/api/v3/event/100/standings", 200, kJson, "[[1,0],[2,0],[3,0]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table + " " + c.target);
        const auto res = without_table(c.table, c.target);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.content_type, c.content_type);
        EXPECT_EQ(res.body, c.body);
        ASSERT_EQ(res.lines.size(), 1u);
        EXPECT_EQ(res.lines[0].rfind("[WARNING] ", 0), 0u) << res.lines[0];
    }
    // The view still answers in full once every table is back.
    EXPECT_EQ(get("/api/v4/event?id=100").body, kView100);
}

TEST_F(EventsTest, ListOfAFailedDatabaseIsAnEmptyPage) {
    break_database();
    const auto res = get("/api/v2/events?limit=2&page=1");
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.body, paginated({}, "1", "2", "0"));
    // The page and the count were both lost, and both are reported.
    ASSERT_EQ(res.lines.size(), 2u);
    for (const auto& line : res.lines) EXPECT_EQ(line.rfind("[WARNING] ", 0), 0u) << line;
}


// Reads that do not wait on each other share one round trip: the page and
// its count; the view's track, laps, drivers and cars between the event and
// the best records.
TEST_F(EventsTest, IndependentReadsShareARoundTrip) {
    struct Case {
        std::string target;
        std::uint64_t trips;
    };
    const std::vector<Case> cases = {{"/api/v2/events", 1}, {"/api/v4/event?id=100", 3}};
    for (const auto& c : cases) {
        get(c.target);  // connections open and statements prepared
        const auto before = platform::pg::round_trips();
        EXPECT_EQ(get(c.target).status, 200u) << c.target;
        EXPECT_EQ(platform::pg::round_trips() - before, c.trips) << c.target;
    }
}

}  // namespace
