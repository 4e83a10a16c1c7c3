// Start-up schema creation from the registered entities.
#include <string>
#include <vector>

#include "db/src/schema/registry.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::column_of;
using db_test::DbTest;
using db_test::kColumnsSql;
using db_test::kConstraintsSql;
using db_test::of_table;
using Lines = std::vector<std::string>;

// Each entry is one column as the column query prints it: table.column, type, then NOT NULL and
// IDENTITY where they apply. The tests compare the whole list with EXPECT_EQ, so both order and
// length count: tables go by name, columns by their position in the table. An entity that gains a
// column needs a new entry at that column's place, not at the end of the list.
const Lines kEntityColumns = {
    "best_records.track smallint NOT NULL",
    "best_records.sector smallint NOT NULL",
    "best_records.driver smallint NOT NULL",
    "best_records.car smallint NOT NULL",
    "best_records.speed smallint NOT NULL",
    "best_records.record_type record_type NOT NULL",
    "best_records.event bigint NOT NULL",
    "best_records.lap smallint NOT NULL",
    "best_records.time integer NOT NULL",
    "cars.id smallint NOT NULL",
    "cars.name text NOT NULL",
    "cars.brand text",
    "cars.scale smallint NOT NULL",
    "cars.image text",
    "cars.brand_logo text",
    "cars.name_short text",
    "cars.number smallint",
    "driver_car.car smallint NOT NULL",
    "driver_car.driver smallint NOT NULL",
    "driver_car.event bigint NOT NULL",
    "driver_car.speed smallint NOT NULL",
    "drivers.id smallint NOT NULL",
    "drivers.name text NOT NULL",
    "drivers.name_short text",
    "drivers.picture text",
    "drivers.start_no smallint",
    "drivers.start_no_color_background text",
    "drivers.start_no_color_text text",
    "drivers.start_no_color_border text",
    "drivers.start_no_text_style text",
    "event_state_history.event_id bigint NOT NULL",
    "event_state_history.time bigint NOT NULL",
    "event_state_history.old text",
    "event_state_history.new text",
    "events.id bigint NOT NULL",
    "events.alias text NOT NULL",
    "events.type text NOT NULL",
    "events.track_id smallint NOT NULL",
    "events.driver_ids smallint[]",
    "events.season_id smallint",
    "laps.event_id bigint NOT NULL",
    "laps.lap smallint NOT NULL",
    "laps.driver_id smallint NOT NULL",
    "laps.sector_times integer[] NOT NULL",
    "laps.total_time integer NOT NULL",
    "seaql_migrations.version character varying NOT NULL",
    "seaql_migrations.applied_at bigint NOT NULL",
    "seasons.id smallint NOT NULL IDENTITY",
    "seasons.title text NOT NULL",
    "seasons.start_date bigint NOT NULL",
    "seasons.end_date bigint",
    "tracks.id smallint NOT NULL",
    "tracks.name text NOT NULL",
    "tracks.name_short text",
    "tracks.length integer",
    "tracks.image text",
    "tracks.track_svg text",
    "tracks.sectors smallint NOT NULL",
};

// Ordered by table, then by constraint name. Neighbouring string literals join, so an entry split
// over two lines is still one element, and a comma lost between two entries would silently merge
// them. Primary keys over several columns carry an explicit pk- name, while single-column ones
// have the server's default name, such as cars_pkey. The definitions are the server's own wording,
// hence the quotes around "time".
const Lines kEntityConstraints = {
    "best_records fk-best_records-car FOREIGN KEY (car) REFERENCES cars(id) ON UPDATE CASCADE ON DELETE CASCADE",
    "best_records fk-best_records-event-lap-driver FOREIGN KEY (event, lap, driver) REFERENCES laps(event_id, lap, "
    "driver_id) ON UPDATE CASCADE ON DELETE CASCADE",
    "best_records fk-best_records-track FOREIGN KEY (track) REFERENCES tracks(id) ON UPDATE CASCADE ON DELETE "
    "CASCADE",
    "best_records pk-best_records PRIMARY KEY (track, sector, driver, car, speed, event)",
    "cars cars_pkey PRIMARY KEY (id)",
    "driver_car fk-driver_car-car FOREIGN KEY (car) REFERENCES cars(id) ON UPDATE CASCADE ON DELETE CASCADE",
    "driver_car fk-driver_car-driver FOREIGN KEY (driver) REFERENCES drivers(id) ON UPDATE CASCADE ON DELETE "
    "CASCADE",
    "driver_car fk-driver_car-event FOREIGN KEY (event) REFERENCES events(id) ON UPDATE CASCADE ON DELETE CASCADE",
    "driver_car pk-driver_car PRIMARY KEY (car, driver, event)",
    "drivers drivers_pkey PRIMARY KEY (id)",
    "event_state_history fk-event_state_history-event_id FOREIGN KEY (event_id) REFERENCES events(id) ON UPDATE "
    "CASCADE ON DELETE CASCADE",
    "event_state_history pk-event_state_history PRIMARY KEY (event_id, \"time\")",
    "events events_pkey PRIMARY KEY (id)",
    "events fk-events-season_id FOREIGN KEY (season_id) REFERENCES seasons(id) ON UPDATE CASCADE ON DELETE SET "
    "NULL",
    "events fk-events-track_id FOREIGN KEY (track_id) REFERENCES tracks(id) ON UPDATE CASCADE ON DELETE CASCADE",
    "laps fk-laps-driver_id FOREIGN KEY (driver_id) REFERENCES drivers(id) ON UPDATE CASCADE ON DELETE CASCADE",
    "laps fk-laps-event_id FOREIGN KEY (event_id) REFERENCES events(id) ON UPDATE CASCADE ON DELETE CASCADE",
    "laps pk-laps PRIMARY KEY (event_id, lap, driver_id)",
    "seaql_migrations seaql_migrations_pkey PRIMARY KEY (version)",
    "seasons seasons_pkey PRIMARY KEY (id)",
    "tracks tracks_pkey PRIMARY KEY (id)",
};

// Every object of the public schema with its identity, to see that nothing was re-made.
constexpr std::string_view kObjectsSql =
    "SELECT relname || ' ' || oid FROM pg_class WHERE relnamespace = 'public'::regnamespace ORDER BY relname";

// The walk has ten entries: the nine entities and the migration runner's own bookkeeping table,
// which comes first. The order does not follow the foreign keys: events stands before tracks and
// seasons, and laps before drivers, though each refers to the later ones. Code that creates tables
// along this walk cannot count on a referenced table being there already.
TEST(SchemaRegistry, SelectsTheNineEntitiesNewestFirst) {
    std::vector<std::string_view> walk;
    // Only views are collected, and they are compared after the loop, so the text of each module
    // path has to outlive the iteration.
    for (const auto& entry : tolvane_db::schema::registry()) walk.push_back(entry.module_path);
    EXPECT_EQ(walk, (std::vector<std::string_view>{
                        "migration_runner::seaql_migrations", "tolvane_db::entity::events",
                        "tolvane_db::entity::event_state_history", "tolvane_db::entity::laps",
                        "tolvane_db::entity::driver_car", "tolvane_db::entity::seasons", "tolvane_db::entity::cars",
                        "tolvane_db::entity::tracks", "tolvane_db::entity::best_records",
                        "tolvane_db::entity::drivers"}));
}

// Starts twice on the same database. The first start must produce exactly the expected columns,
// constraints, enumeration and migration records; the second must succeed as well and change none
// of them.
TEST_F(DbTest, FreshDatabaseGetsTheWholeSchemaAndEveryMigrationRecorded) {
    auto first = start();
    ASSERT_TRUE(first.schema) << first.schema.error().message;
    ASSERT_TRUE(first.migrations && *first.migrations) << first.migrations->error().message;

    EXPECT_EQ(column_of(sql(kColumnsSql)), kEntityColumns);
    EXPECT_EQ(column_of(sql(kConstraintsSql)), kEntityConstraints);
    // Sorted by enumsortorder, which is the declared order and also the order in which the server
    // compares enum values. Sorting by label would hide a swapped declaration.
    EXPECT_EQ(column_of(sql("SELECT enumlabel FROM pg_enum WHERE enumtypid = 'record_type'::regtype"
                            " ORDER BY enumsortorder")),
              (Lines{"track", "event", "driver", "car"}));
    // Unique constraints are backed by indexes too, so a count of zero rules out both secondary
    // indexes and unique constraints besides the primary keys. Counts arrive as text, hence the
    // comparison with "0".
    EXPECT_EQ(sql("SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid"
                  " WHERE c.relnamespace = 'public'::regnamespace AND NOT i.indisprimary")[0][0],
              "0");
    // record_type is the only enumeration: the previous check proves its labels, this one that no
    // second type was made beside it.
    EXPECT_EQ(sql("SELECT count(*) FROM pg_type WHERE typnamespace = 'public'::regnamespace AND typtype = 'e'")[0][0],
              "1");

    // The names are sorted so that the comparison does not depend on the order in which they are
    // listed; recorded() has to return them ascending.
    auto names = db_test::migration_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(recorded(), names);
    // Seconds, not milliseconds.
    EXPECT_EQ(sql("SELECT count(*) FROM seaql_migrations"
                  " WHERE applied_at BETWEEN extract(epoch FROM now())::bigint - 600"
                  " AND extract(epoch FROM now())::bigint + 600")[0][0],
              "17");
    // With every migration recorded, no table of this name may remain. The next test checks the
    // same name after a migration has failed.
    EXPECT_FALSE(has_table("track_best"));

    // The next start finds everything in place.
    const auto objects = sql(kObjectsSql);
    // The time is read along with the version, so a second start that stamps a row anew is
    // noticed, not just one that adds or drops a row.
    const auto bookkeeping = sql("SELECT version, applied_at FROM seaql_migrations ORDER BY version");
    auto second = start();
    ASSERT_TRUE(second.schema) << second.schema.error().message;
    ASSERT_TRUE(second.migrations && *second.migrations) << second.migrations->error().message;
    // pg_class also lists indexes and sequences, and an object that is dropped and created again
    // gets a new oid. The comparison therefore catches a rebuilt primary key index even where
    // columns and constraints look the same.
    EXPECT_EQ(sql(kObjectsSql), objects);
    EXPECT_EQ(column_of(sql(kColumnsSql)), kEntityColumns);
    EXPECT_EQ(column_of(sql(kConstraintsSql)), kEntityConstraints);
    EXPECT_EQ(sql("SELECT version, applied_at FROM seaql_migrations ORDER BY version"), bookkeeping);
}

// A database that already has tables is completed, not re-made, and its
// migrations run against what the schema creation left.
TEST_F(DbTest, ExistingTablesAreCompletedAndTheFirstMigrationFails) {
    // Each object tests a different kind of reuse. tracks lacks only the nullable image column and
    // holds a row; seasons is complete; events has its season key under a name chosen by the
    // server but no key to tracks; record_type already has the right four values in the right
    // order.
    sql(R"(
        CREATE TABLE tracks (id smallint PRIMARY KEY, name text NOT NULL, name_short text, length integer,
                             track_svg text, sectors smallint NOT NULL);
        INSERT INTO tracks (id, name, sectors) VALUES (1, 'Ring', 3);
        CREATE TABLE seasons (id smallint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, title text NOT NULL,
                              start_date bigint NOT NULL, end_date bigint);
        CREATE TABLE events (id bigint PRIMARY KEY, alias text NOT NULL, type text NOT NULL,
                             track_id smallint NOT NULL, driver_ids smallint[], season_id smallint,
                             FOREIGN KEY (season_id) REFERENCES seasons (id) ON DELETE SET NULL ON UPDATE CASCADE);
        CREATE TYPE record_type AS ENUM ('track', 'event', 'driver', 'car');
    )");
    auto s = start();
    ASSERT_TRUE(s.schema) << s.schema.error().message;
    // Two layers are checked: the outer value says that migrations were attempted, the inner one
    // whether they succeeded. Here they were attempted and failed.
    ASSERT_TRUE(s.migrations);
    ASSERT_FALSE(*s.migrations);
    // The column is absent from the table made above and from the entity's column list, so
    // completing the schema does not supply it. The text is the server's message, passed on
    // unchanged.
    EXPECT_EQ(s.migrations->error().message, R"(column "best_time_event_id" of relation "tracks" does not exist)");

    // The lacking nullable column was added at the end; the row kept its values.
    EXPECT_EQ(of_table(column_of(sql(kColumnsSql)), "tracks"),
              (Lines{"tracks.id smallint NOT NULL", "tracks.name text NOT NULL", "tracks.name_short text",
                     "tracks.length integer", "tracks.track_svg text", "tracks.sectors smallint NOT NULL",
                     "tracks.image text"}));
    // A NULL comes back from the fixture as the text "<null>". The added column is empty for the
    // old row, which is possible only because it is nullable.
    EXPECT_EQ(sql("SELECT id, name, image FROM tracks")[0], (Lines{"1", "Ring", "<null>"}));
    // The key made under the server's default name is not made a second time.
    EXPECT_EQ(of_table(column_of(sql(kConstraintsSql)), "events"),
              (Lines{"events events_pkey PRIMARY KEY (id)",
                     "events events_season_id_fkey FOREIGN KEY (season_id) REFERENCES seasons(id) ON UPDATE CASCADE "
                     "ON DELETE SET NULL",
                     "events fk-events-track_id FOREIGN KEY (track_id) REFERENCES tracks(id) ON UPDATE CASCADE ON "
                     "DELETE CASCADE"}));
    // The failed migration left nothing: no table of its own, no record.
    EXPECT_FALSE(has_table("track_best"));
    // Schema creation comes before the migrations and is kept when one of them fails: best_records
    // was not in the setup, so this start made it.
    EXPECT_TRUE(has_table("best_records"));
    EXPECT_TRUE(recorded().empty());

    // Every later start ends the same way.
    auto again = start();
    // With no migration recorded, this start meets the same one again. The schema step succeeds on
    // the tables it completed last time.
    ASSERT_TRUE(again.schema);
    ASSERT_FALSE(*again.migrations);
    EXPECT_TRUE(recorded().empty());
}

// Each case leaves something in the database that the schema creation cannot reconcile, then
// expects the server's exact message, no attempt at migrations and no bookkeeping table.
TEST_F(DbTest, SchemaCreationStopsAtTheFirstFailure) {
    struct Case {
        const char* setup;
        const char* error;
    };
    const Case cases[] = {
        // A NOT NULL column cannot be added to a table with rows.
        {"CREATE TABLE tracks (id smallint PRIMARY KEY, name text NOT NULL);"
         " INSERT INTO tracks VALUES (1, 'Ring');",
         R"(column "sectors" of relation "tracks" contains null values)"},
        // A type of that name with other values is not taken for the enumeration.
        {"CREATE TYPE record_type AS ENUM ('track', 'car')", R"(type "record_type" already exists)"},
    };
    for (const auto& c : cases) {
        // Called by hand because the framework runs it just once per test, not per case. Without
        // it the second case would start with the tracks table of the first, and its failure could
        // come from there.
        SetUp();
        sql(c.setup);
        auto s = start();
        ASSERT_FALSE(s.schema) << c.setup;
        EXPECT_EQ(s.schema.error().message, c.error);
        // The outer value is empty here, unlike in the test above, where migrations were attempted
        // and the inner value held the error.
        EXPECT_FALSE(s.migrations) << "no migration runs after a failed schema creation";
        // This table is the first in the registry's walk, so its absence shows that a failed start
        // leaves no early part of the schema behind.
        EXPECT_FALSE(has_table("seaql_migrations"));
    }
}

}  // namespace
