// Entities: JSON forms, the row reader, and reading and writing rows.
#include <functional>
#include <limits>
#include <string>

#include "db/src/crud.h"
#include "db/src/entity/best_records.h"
#include "db/src/entity/cars.h"
#include "db/src/entity/driver_car.h"
#include "db/src/entity/drivers.h"
#include "db/src/entity/event_state_history.h"
#include "db/src/entity/events.h"
#include "db/src/entity/laps.h"
#include "db/src/entity/seasons.h"
#include "db/src/entity/tracks.h"
#include "tests/db/db_fixture.h"

namespace {

using namespace tolvane_db::entity;
using db_test::DbTest;
namespace pg = platform::pg;

// An id this large would come back changed from any step that narrows it to 32 bits.
constexpr std::int64_t kEventId = 1767225600123;  // a millisecond time stamp, above 2^31

// The whole text is compared, so the order of the columns counts as well as their values.
TEST(EntityJson, EveryRowTypeWritesItsColumnsInOrder) {
    struct Case {
        const char* what;
        nlohmann::ordered_json json;
        const char* expected;
    };
    const Case cases[] = {
        {"track with nulls", to_json(tracks::Model{.id = 1, .name = "Ring", .sectors = 3}),
         R"({"id":1,"name":"Ring","name_short":null,"length":null,"image":null,"track_svg":null,"sectors":3})"},
        {"track complete",
         to_json(tracks::Model{7, "Nord \"Schleife\"", "NS", 2147483647, "i.png", "<svg/>", 4}),
         R"({"id":7,"name":"Nord \"Schleife\"","name_short":"NS","length":2147483647,"image":"i.png","track_svg":"<svg/>","sectors":4})"},
        {"driver without start number",
         to_json(drivers::Model{3, "Åsa", "ÅS", std::nullopt, std::nullopt, "#000", "#fff", std::nullopt, "Normal"}),
         R"({"id":3,"name":"Åsa","name_short":"ÅS","picture":null,"start_no":null,"start_no_color_background":"#000","start_no_color_text":"#fff","start_no_color_border":null,"start_no_text_style":"Normal"})"},
        {"car", to_json(cars::Model{-5, "Porsche 911", std::nullopt, 32, std::nullopt, std::nullopt, "911", 12}),
         R"({"id":-5,"name":"Porsche 911","brand":null,"scale":32,"image":null,"brand_logo":null,"name_short":"911","number":12})"},
        {"open season", to_json(seasons::Model{2, "2026", 1767225600000, std::nullopt}),
         R"({"id":2,"title":"2026","start_date":1767225600000,"end_date":null})"},
        {"closed season", to_json(seasons::Model{2, "2026", 1767225600000, 9223372036854775807}),
         R"({"id":2,"title":"2026","start_date":1767225600000,"end_date":9223372036854775807})"},
        {"event without drivers", to_json(events::Model{kEventId, "Race 1", "race", 1, std::nullopt, std::nullopt}),
         R"({"id":1767225600123,"alias":"Race 1","type":"race","track_id":1,"driver_ids":null,"season_id":null})"},
        {"event with an empty driver list",
         to_json(events::Model{kEventId, "Q", "qualifying", 1, std::vector<std::int16_t>{}, 4}),
         R"({"id":1767225600123,"alias":"Q","type":"qualifying","track_id":1,"driver_ids":[],"season_id":4})"},
        {"event with drivers", to_json(events::Model{1, "P", "practice", 1, std::vector<std::int16_t>{3, -1}, 4}),
         R"({"id":1,"alias":"P","type":"practice","track_id":1,"driver_ids":[3,-1],"season_id":4})"},
        {"lap", to_json(laps::Model{kEventId, 12, 3, {4100, 3900, 4000}, 12000}),
         R"({"event_id":1767225600123,"lap":12,"driver_id":3,"sector_times":[4100,3900,4000],"total_time":12000})"},
        {"lap without sectors", to_json(laps::Model{kEventId, 1, 3, {}, 12000}),
         R"({"event_id":1767225600123,"lap":1,"driver_id":3,"sector_times":[],"total_time":12000})"},
        {"best record", to_json(best_records::Model{1, 0, 3, 5, -1, RecordType::Driver, kEventId, 12, 12000}),
         R"({"track":1,"sector":0,"driver":3,"car":5,"speed":-1,"record_type":"Driver","event":1767225600123,"lap":12,"time":12000})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.json.dump(), c.expected) << c.what;

    // The conversion that other JSON documents use gives the same text.
    nlohmann::ordered_json embedded = {{"lap", laps::Model{kEventId, 1, 3, {}, 12000}}};
    // Index 10 is the case "lap without sectors", which has the same values as the embedded lap. A
    // case inserted before it would shift the index.
    EXPECT_EQ(embedded.dump(), std::string(R"({"lap":)") + cases[10].expected + "}");
}

// The enumeration has two sets of texts: JSON uses "Driver", the database uses "driver". Joining
// them in the order of RecordType::all also pins that order.
TEST(EntityJson, RecordTypeTexts) {
    std::string json_texts;
    std::string db_texts;
    for (auto v : RecordType::all) {
        json_texts += nlohmann::ordered_json(RecordType(v)).dump();
        db_texts += std::string(RecordType(v).db_text()) + " ";
    }
    EXPECT_EQ(json_texts, R"("Track""Event""Driver""Car")");
    EXPECT_EQ(db_texts, "track event driver car ");
    // Both functions read the database text. They differ in how they word a refusal, as the
    // messages below show.
    EXPECT_EQ(RecordType::try_from_value("driver").value(), RecordType::Driver);
    EXPECT_EQ(RecordType::decode("car").value(), RecordType::Car);
    // The JSON texts are never read: case counts.
    EXPECT_EQ(RecordType::try_from_value("Driver").error().message, "unexpected value for RecordType enum: Driver");
    EXPECT_EQ(RecordType::decode("Driver").error().message, R"(invalid value "Driver" for enum RecordType)");
    // decode puts the value in quotes and escapes it, so a quote or a line break inside it stays
    // readable and the message stays on one line.
    EXPECT_EQ(RecordType::decode("a\"b\n").error().message, R"(invalid value "a\"b\n" for enum RecordType)");
}

// Reads one selected row with a given reader; "ok <json>", "none" or "error <text>".
using Reader = std::function<std::string(const pg::Row&)>;

// Makes a reader for a row that has to be there, so a row of nothing but NULLs is an error. The
// prefix is captured as a view and must outlive the reader, which holds for the string literals
// passed below.
template <class M>
Reader strict(std::string_view prefix = {}) {
    return [prefix](const pg::Row& row) {
        auto m = M::from_query_result(row, prefix);
        if (!m) return "error " + m.error().message;
        // Models without a to_json overload still compile this way and report a plain "ok".
        if constexpr (requires { to_json(*m); }) {
            return "ok " + to_json(*m).dump();
        } else {
            return std::string("ok");
        }
    };
}

// Makes a reader for a row that may be absent. The outer result tells a failed read from a good
// one, and the optional inside it tells a present row from an absent one.
template <class M>
Reader nullable() {
    return [](const pg::Row& row) {
        auto m = M::from_query_result_nullable(row, {});
        if (!m) return "error " + m.error().message;
        return std::string(m->has_value() ? "some" : "none");
    };
}

// The schema is not created here: each statement selects literal values under the column names
// that a model reads, so NULLs, missing columns and wrong texts can be combined freely.
TEST_F(DbTest, RowReaderOutcomes) {
    struct Case {
        const char* select;
        Reader reader;
        std::string expected;
    };
    // Held in a variable because two cases point into it through c_str(), so it has to outlive
    // them.
    const std::string all_null_lap =
        "SELECT NULL::bigint AS event_id, NULL::smallint AS lap, NULL::smallint AS driver_id,"
        " NULL::integer[] AS sector_times, NULL::integer AS total_time";
    // With several required columns NULL, the error names the first: lap, not driver_id. One value
    // anywhere makes the row count as present: with only driver_ids filled, the error is the
    // missing id and not the all-null message. A required column left out of the select reads like
    // a NULL, while an optional one, such as name_short, becomes null. With the prefix "t_" the
    // track gets id 5 from t_id, not 9 from id.
    const Case cases[] = {
        {"SELECT 1::bigint AS event_id, NULL::smallint AS lap, NULL::smallint AS driver_id,"
         " NULL::integer[] AS sector_times, 5 AS total_time",
         strict<laps::Model>(), "error Missing value for column 'lap'"},
        {all_null_lap.c_str(), nullable<laps::Model>(), "none"},
        {all_null_lap.c_str(), strict<laps::Model>(),
         "error A null value was encountered while decoding All fields of nested model are null"},
        // The columns may be missing altogether: the absent side of a join.
        {"SELECT 1 AS unrelated", nullable<events::Model>(), "none"},
        {"SELECT 1::bigint AS id, NULL AS alias, 'race' AS type, 1::smallint AS track_id", strict<events::Model>(),
         "error Missing value for column 'alias'"},
        {"SELECT NULL::bigint AS id, NULL AS alias, NULL AS type, NULL::smallint AS track_id,"
         " '{1}'::smallint[] AS driver_ids",
         strict<events::Model>(), "error Missing value for column 'id'"},
        {"SELECT 1::smallint AS id, 'Ring' AS name", strict<tracks::Model>(), "error Missing value for column 'sectors'"},
        {"SELECT 4::smallint AS id, 'Kim' AS name", strict<drivers::Model>(),
         R"(ok {"id":4,"name":"Kim","name_short":null,"picture":null,"start_no":null,"start_no_color_background":null,"start_no_color_text":null,"start_no_color_border":null,"start_no_text_style":null})"},
        {"SELECT 5::smallint AS t_id, 'Ring' AS t_name, 3::smallint AS t_sectors, 9::smallint AS id",
         strict<tracks::Model>("t_"),
         R"(ok {"id":5,"name":"Ring","name_short":null,"length":null,"image":null,"track_svg":null,"sectors":3})"},
        {"SELECT 1::bigint AS event_id, 2::bigint AS time, NULL AS old, NULL AS new",
         nullable<event_state_history::Model>(), "some"},
        {"SELECT 1::smallint AS track, 0::smallint AS sector, 3::smallint AS driver, 5::smallint AS car,"
         " -1::smallint AS speed, 'Driver' AS record_type, 1::bigint AS event, 1::smallint AS lap, 9 AS time",
         strict<best_records::Model>(), "error unexpected value for RecordType enum: Driver"},
        {"SELECT 1::smallint AS track, 0::smallint AS sector, 3::smallint AS driver, 5::smallint AS car,"
         " -1::smallint AS speed, NULL AS record_type, 1::bigint AS event, 1::smallint AS lap, 9 AS time",
         strict<best_records::Model>(), "error Missing value for column 'record_type'"},
    };
    for (const auto& c : cases) {
        auto rows = run(pool_->query(c.select));
        ASSERT_TRUE(rows) << rows.error().message;
        // Each statement returns exactly one row, so the first one is the whole result.
        EXPECT_EQ(c.reader((*rows)[0]), c.expected) << c.select;
    }

    // A value of another type is the client's error, before any test for NULL.
    auto rows = run(pool_->query("SELECT 'abc' AS id, NULL AS name"));
    ASSERT_TRUE(rows);
    auto m = drivers::Model::from_query_result((*rows)[0], {});
    ASSERT_FALSE(m);
    // The wording belongs to the client library, so the test only rules out the message for NULL.
    EXPECT_EQ(m.error().message.find("Missing value"), std::string::npos) << m.error().message;
}

// Writes and reads the rows the intake and the query API write and read.
TEST_F(DbTest, RowsRoundTripThroughTheEntities) {
    // start creates the tables in the fresh database. The order of the inserts below matters
    // because of the foreign keys: a track goes before its event, and the event and driver before
    // their laps.
    ASSERT_TRUE(start().schema);
    auto& db = *pool_;

    // from_model_set marks the fields as Set. Those not named here hold no value, and name_short
    // comes back empty.
    auto track = run(tolvane_db::insert(
        db, tracks::ActiveModel::from_model_set({.id = 1, .name = "Ring", .length = 1234, .sectors = 3})));
    ASSERT_TRUE(track) << track.error().message;
    // insert returns the row as stored, so it can be checked without a second query.
    EXPECT_EQ(track->length, 1234);
    EXPECT_EQ(track->name_short, std::nullopt);

    // Entries not assigned here stay NotSet and are left to the database. Setting picture to
    // nullopt is different: it asks for NULL explicitly.
    drivers::ActiveModel driver;
    driver.id = Set(std::int16_t{3});
    driver.name = Set("Kim");
    driver.start_no = Set(std::int16_t{7});
    driver.picture = Set(std::nullopt);
    ASSERT_TRUE(run(tolvane_db::insert(db, driver)));
    ASSERT_TRUE(run(tolvane_db::insert(db, cars::ActiveModel::from_model_set({.id = 5, .name = "911", .scale = 32}))));

    // The identity numbers a season without id and keeps an explicit one.
    seasons::ActiveModel season;
    season.title = Set("2026");
    season.start_date = Set(std::int64_t{1767225600000});
    // No id is set at this point, so the database assigns it. The database is fresh, so the first
    // number is 1.
    auto first = run(tolvane_db::insert(db, season));
    ASSERT_TRUE(first) << first.error().message;
    // The same model is inserted again with only the id added, which gives a second season with
    // the same title.
    season.id = Set(std::int16_t{40});
    auto explicit_id = run(tolvane_db::insert(db, season));
    ASSERT_TRUE(explicit_id);
    EXPECT_EQ(first->id, 1);
    EXPECT_EQ(explicit_id->id, 40);
    EXPECT_EQ(explicit_id->end_date, std::nullopt);

    const events::Model event{kEventId, "Race 1", "race", 1, std::nullopt, std::nullopt};
    // from_model marks its entries Unchanged, and insert writes them all the same: the stored row
    // equals the event. The update below treats such entries differently.
    auto stored = run(tolvane_db::insert(db, events::ActiveModel::from_model(event)));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(*stored, event);

    // An update from the stored row writes only what was set.
    auto change = events::ActiveModel::from_model(*stored);
    // Only this entry is Set, so it is the only column the update may write. The id stays
    // Unchanged and still serves to find the row.
    change.driver_ids = Set(std::vector<std::int16_t>{3});
    // The value differs from the stored alias on purpose. If update wrote Unchanged entries, the
    // returned row would no longer say "Race 1".
    change.alias = Unchanged(std::string("not written"));
    auto updated = run(tolvane_db::update(db, change));
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ(to_json(*updated).dump(),
              R"({"id":1767225600123,"alias":"Race 1","type":"race","track_id":1,"driver_ids":[3],"season_id":null})");
    // An entry as a database value; take leaves it not set.
    EXPECT_EQ(change.get(events::Column::DriverIds).value.text(), "{3}");
    EXPECT_EQ(change.get(events::Column::SeasonId).value.text(), std::nullopt);
    // take hands over the entry with its state and value and leaves the model's other entries as
    // they were, which the check on Id confirms.
    auto taken = change.take(events::Column::DriverIds);
    EXPECT_EQ(taken.state, ActiveState::Set);
    EXPECT_EQ(taken.value.text(), "{3}");
    EXPECT_EQ(change.get(events::Column::DriverIds).state, ActiveState::NotSet);
    EXPECT_EQ(change.get(events::Column::Id).state, ActiveState::Unchanged);

    auto found = run(tolvane_db::find_by_id<events::Entity>(db, kEventId));
    // There are two layers to test before reading: whether the query worked, and whether it found
    // a row.
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ(**found, *updated);

    auto lap = run(tolvane_db::insert(db, laps::ActiveModel::from_model_set({kEventId, 1, 3, {}, 12000})));
    ASSERT_TRUE(lap) << lap.error().message;
    // A lap without sectors must be stored as an empty array and not as NULL. Results arrive as
    // text, so "f" is false; for NULL, cardinality would give NULL instead of 0.
    EXPECT_EQ(sql("SELECT sector_times IS NULL, cardinality(sector_times) FROM laps")[0],
              (std::vector<std::string>{"f", "0"}));
    ASSERT_TRUE(run(tolvane_db::insert(db, laps::ActiveModel::from_model_set({kEventId, 2, 3, {1, 2, 3}, 6}))));
    // The key of a lap has three parts, given here as event, lap number and driver.
    auto lap_two = run(tolvane_db::find_by_id<laps::Entity>(db, kEventId, 2, 3));
    ASSERT_TRUE(lap_two && lap_two->has_value());
    EXPECT_EQ((*lap_two)->sector_times, (std::vector<std::int32_t>{1, 2, 3}));
    // The text supplies the end of the statement, from WHERE on, and $1 takes its value from the
    // parameters. Sorting downwards puts lap 2 first, although it was inserted last.
    auto event_laps = run(tolvane_db::select_all<laps::Entity>(db, R"(WHERE "event_id" = $1 ORDER BY "lap" DESC)",
                                                               pg::Params{kEventId}));
    ASSERT_TRUE(event_laps);
    ASSERT_EQ(event_laps->size(), 2u);
    EXPECT_EQ((*event_laps)[0].lap, 2);

    // Car 5, driver 3 and the event all have to exist by now, which the inserts above have seen
    // to.
    ASSERT_TRUE(run(tolvane_db::insert(db, driver_car::ActiveModel::from_model_set({5, 3, kEventId, 9}))));
    ASSERT_TRUE(run(tolvane_db::insert(
        db, event_state_history::ActiveModel::from_model_set({kEventId, kEventId + 5, std::nullopt, "running"}))));
    auto state = run(tolvane_db::select_one<event_state_history::Entity>(db, R"(ORDER BY "time" DESC)"));
    ASSERT_TRUE(state && state->has_value());
    // The missing former state has to survive as empty. The member for the new state cannot be
    // called new, which is a C++ keyword, hence the underscore.
    EXPECT_EQ((*state)->old_, std::nullopt);
    EXPECT_EQ((*state)->new_, "running");

    // The level is stored as the enumeration and sorts in declared order.
    for (auto [speed, level] : {std::pair{1, RecordType::Car}, std::pair{2, RecordType::Track},
                                std::pair{3, RecordType::Driver}, std::pair{4, RecordType::Event}}) {
        // The levels are inserted as Car, Track, Driver, Event, out of their declared order, so
        // the sorted result below cannot come from the order of insertion. All four rows refer to
        // lap 1 of driver 3, stored above.
        best_records::Model best{1, 0, 3, 5, static_cast<std::int16_t>(speed), level, kEventId, 1, 12000};
        auto inserted = run(tolvane_db::insert(db, best_records::ActiveModel::from_model_set(best)));
        ASSERT_TRUE(inserted) << inserted.error().message;
        EXPECT_EQ(*inserted, best);
    }
    // Asks the server for the column's type: it must be the enumeration itself, not text.
    EXPECT_EQ(sql("SELECT pg_typeof(record_type)::text FROM best_records LIMIT 1")[0][0], "record_type");
    // The cast turns the text parameter into the enumeration, so that it compares with the column.
    // Without the track row three remain, in declared order: event, driver, car. Sorted as text,
    // car would come first.
    auto sorted = run(tolvane_db::select_all<best_records::Entity>(
        db, R"(WHERE "record_type" <> CAST($1 AS "record_type") ORDER BY "record_type")", pg::Params{"track"}));
    ASSERT_TRUE(sorted) << sorted.error().message;
    ASSERT_EQ(sorted->size(), 3u);
    EXPECT_EQ((*sorted)[0].record_type, RecordType::Event);
    EXPECT_EQ((*sorted)[2].record_type, RecordType::Car);

    // The model is made from the stored row, so it carries the row's key, and only the level is
    // marked for writing.
    auto demote = best_records::ActiveModel::from_model((*sorted)[0]);
    demote.record_type = Set(RecordType(RecordType::Driver));
    auto demoted = run(tolvane_db::update(db, demote));
    ASSERT_TRUE(demoted) << demoted.error().message;
    EXPECT_EQ(demoted->record_type, RecordType::Driver);
    // The key in the same model also finds the row for the delete, which returns the number of
    // rows removed.
    auto deleted = run(tolvane_db::delete_one(db, demote));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, 1u);
    // Four rows were inserted and one was deleted.
    EXPECT_EQ(sql("SELECT count(*) FROM best_records")[0][0], "3");
}

// Each write here has to come back as an error result and not as an exception or a silent success.
TEST_F(DbTest, WritesThatCannotSucceed) {
    ASSERT_TRUE(start().schema);
    auto& db = *pool_;
    const tracks::Model ring{.id = 1, .name = "Ring", .sectors = 3};
    ASSERT_TRUE(run(tolvane_db::insert(db, tracks::ActiveModel::from_model_set(ring))));

    // The same id a second time breaks the primary key; 23505 is PostgreSQL's code for a unique
    // violation.
    auto duplicate = run(tolvane_db::insert(db, tracks::ActiveModel::from_model_set(ring)));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().sqlstate, "23505");

    // Track 99 does not exist, and 23503 is the code for a foreign key violation. Drivers and
    // season are left empty, so the track is the only reference that can fail.
    auto orphan = run(tolvane_db::insert(db, events::ActiveModel::from_model_set({1, "x", "race", 99, {}, {}})));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().sqlstate, "23503");

    // Without an id there is no telling which row is meant. Both update and delete_one must refuse
    // this, since a statement without a key condition would reach every row.
    tracks::ActiveModel keyless;
    keyless.name = Set("renamed");
    auto no_key = run(tolvane_db::update(db, keyless));
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().sqlstate, "");
    EXPECT_FALSE(run(tolvane_db::delete_one(db, keyless)));

    auto missing = tracks::ActiveModel::from_model(ring);
    // Points the model at a row that does not exist. The key is present this time, so the update
    // can be tried, but it matches nothing.
    missing.id = Unchanged(std::int16_t{2});
    missing.name = Set("renamed");
    auto not_updated = run(tolvane_db::update(db, missing));
    ASSERT_FALSE(not_updated);
    // An update that matches no row is reported as an error, so a caller does not take it for a
    // success.
    EXPECT_EQ(not_updated.error().message, "None of the records are updated");
    // The only stored track still has its old name, so neither of the two failed updates has
    // touched it.
    EXPECT_EQ(sql("SELECT name FROM tracks")[0][0], "Ring");
}

// Deleting or renumbering a referenced row, as the foreign keys' actions say.
TEST_F(DbTest, ForeignKeyActions) {
    ASSERT_TRUE(start().schema);
    // Plain SQL is used, so that the actions tested are those of the schema and not of the entity
    // code. Events 10 and 20 lie on different tracks and each has rows in every dependent table,
    // so removing one side must leave the other whole. The inserts without a column list depend on
    // the column order of the tables.
    sql(R"(
        INSERT INTO tracks (id, name, sectors) VALUES (1, 'Ring', 3), (2, 'Oval', 3);
        INSERT INTO drivers (id, name) VALUES (3, 'Kim'), (4, 'Ola');
        INSERT INTO cars (id, name, scale) VALUES (5, '911', 32);
        INSERT INTO seasons (id, title, start_date) VALUES (1, '2026', 0);
        INSERT INTO events (id, alias, type, track_id, season_id) VALUES (10, 'a', 'race', 1, 1), (20, 'b', 'race', 2, 1);
        INSERT INTO laps VALUES (10, 1, 3, '{}', 1), (10, 1, 4, '{}', 1), (20, 1, 3, '{}', 1);
        INSERT INTO driver_car VALUES (5, 3, 10, 1), (5, 3, 20, 1);
        INSERT INTO event_state_history VALUES (10, 1, NULL, 'running'), (20, 1, NULL, 'running');
        INSERT INTO best_records VALUES (1, 0, 3, 5, 1, 'track', 10, 1, 1), (2, 0, 3, 5, 1, 'track', 20, 1, 1);
    )");
    // Gives the five counts as one text, in the order events, laps, driver_car,
    // event_state_history, best_records.
    const std::string_view counts =
        "SELECT (SELECT count(*) FROM events) || ' ' || (SELECT count(*) FROM laps) || ' ' ||"
        " (SELECT count(*) FROM driver_car) || ' ' || (SELECT count(*) FROM event_state_history) || ' ' ||"
        " (SELECT count(*) FROM best_records)";
    EXPECT_EQ(sql(counts)[0][0], "2 3 2 2 2");

    // A renumbered driver is followed by laps, driver_car and best records.
    sql("UPDATE drivers SET id = 30 WHERE id = 3");
    // Driver 3 had one lap in each event. The third lap belongs to driver 4 and must not move, so
    // the count is 2.
    EXPECT_EQ(sql("SELECT count(*) FROM laps WHERE driver_id = 30")[0][0], "2");
    EXPECT_EQ(sql("SELECT count(*) FROM driver_car WHERE driver = 30")[0][0], "2");
    EXPECT_EQ(sql("SELECT count(*) FROM best_records WHERE driver = 30")[0][0], "2");

    sql("DELETE FROM tracks WHERE id = 1");
    // Deleting track 1 removes event 10 and, with it, both of its laps and its row in each other
    // table. Laps drop from 3 to 1, the rest from 2 to 1.
    EXPECT_EQ(sql(counts)[0][0], "1 1 1 1 1");

    sql("DELETE FROM seasons");
    // Deleting the season keeps event 20 and only clears its reference. "<null>" is how the helper
    // writes NULL.
    EXPECT_EQ(sql("SELECT id, season_id FROM events")[0], (std::vector<std::string>{"20", "<null>"}));

    sql("DELETE FROM laps");
    // A best record goes away with the lap it refers to. The event, its driver_car row and its
    // state history do not depend on laps and stay.
    EXPECT_EQ(sql(counts)[0][0], "1 0 1 1 0");
}

}  // namespace
