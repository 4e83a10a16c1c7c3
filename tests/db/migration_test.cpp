// The migration list and runner, on databases made before the current schema.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/db/db_fixture.h"

namespace {

using db_test::column_of;
using db_test::DbTest;
using db_test::kColumnsSql;
using db_test::kConstraintsSql;
using db_test::migration_names;
using db_test::of_table;
using tolvane_db::migration::Migrator;
using Lines = std::vector<std::string>;

// The schema before the first migration: best times kept in tracks and events.
constexpr std::string_view kPreMigrationSchema = R"(
CREATE TABLE tracks (id smallint PRIMARY KEY, name text NOT NULL, name_short text, length smallint, image text,
                     track_svg text, best_time_event_id bigint, best_time_lap smallint, best_time_driver_id smallint,
                     best_sector_event_ids bigint[], best_sector_laps smallint[], best_sector_driver_ids smallint[]);
CREATE TABLE drivers (id smallint PRIMARY KEY, name text NOT NULL, name_short text, picture text, start_no smallint,
                      start_no_color_background text, start_no_color_text text, start_no_color_border text,
                      start_no_text_style text);
CREATE TABLE events (id bigint PRIMARY KEY, alias text NOT NULL, type text NOT NULL, track_id smallint NOT NULL,
                     driver_ids smallint[], best_time_lap smallint, best_time_driver_id smallint,
                     best_sector_laps smallint[], best_sector_driver_ids smallint[],
                     CONSTRAINT "fk-events-track_id" FOREIGN KEY (track_id) REFERENCES tracks (id)
                         ON DELETE CASCADE ON UPDATE CASCADE);
CREATE TABLE laps (event_id bigint NOT NULL, lap smallint NOT NULL, driver_id smallint NOT NULL,
                   sector_times integer[] NOT NULL, total_time integer NOT NULL,
                   CONSTRAINT "pk-laps" PRIMARY KEY (event_id, lap, driver_id),
                   CONSTRAINT "fk-laps-driver_id" FOREIGN KEY (driver_id) REFERENCES drivers (id)
                       ON DELETE CASCADE ON UPDATE CASCADE,
                   CONSTRAINT "fk-laps-event_id" FOREIGN KEY (event_id) REFERENCES events (id)
                       ON DELETE CASCADE ON UPDATE CASCADE);
)";

// One row per table, inserted parents first: event 10 needs track 1, and lap (10, 1, 3) needs both
// event 10 and driver 3. The track can name event 10 as its best before that event exists, because
// best_time_event_id has no foreign key in the old schema.
constexpr std::string_view kRaceRows = R"(
INSERT INTO tracks (id, name, length, best_time_event_id) VALUES (1, 'Ring', 1234, 10);
INSERT INTO drivers (id, name) VALUES (3, 'Kim');
INSERT INTO events (id, alias, type, track_id, best_time_lap) VALUES (10, 'a', 'race', 1, 1);
INSERT INTO laps VALUES (10, 1, 3, '{1,2,3}', 6);
)";

// The cut comes before the sort, so the result holds the first n of the list in list order, sorted
// afterwards for comparison with recorded(). Here n must not exceed the length of the list: resize
// would otherwise pad with empty names, which sort to the front.
Lines first(std::size_t n) {
    auto names = migration_names();
    names.resize(n);
    std::sort(names.begin(), names.end());
    return names;
}

// Spells the list out in full because its order carries meaning: the counts passed to Migrator::up
// and the prefixes built by first() both rest on it. A migration added at the end changes this
// list and also the first(17) expected after a full run.
TEST(MigrationList, SeventeenNamedMigrationsInOrder) {
    const Lines expected = {
        "m20260103_145822_track_best_table",       "m20260103_171318_event_best_table",
        "m20260103_174706_driver_best_table",      "m20260105_223141_driver_best_with_event",
        "m20260110_230420_seasons",                "m20260120_215100_bests_time_column",
        "m20260201_185614_car_data",               "m20260201_193059_driver_car_event_big_int",
        "m20260307_121933_car_speeds",             "m20260308_200845_car_speed_event_best",
        "m20260311_195556_track_on_event_best",    "m20260313_223750_track_length_i32",
        "m20260318_130231_car_id_bests",           "m20260319_000620_track_sectors",
        "m20260319_010328_car_short_name",         "m20260319_114303_add_car_number",
        "m20260328_165447_consolidate_bests",
    };
    EXPECT_EQ(migration_names(), expected);
    // The second call shows that asking for the names again gives the same list, with nothing
    // added or reordered.
    EXPECT_EQ(migration_names(), expected);
}

// Start-up on a database from before the migrations: the schema creation
// completes it first, then the migrations run until one collides with it.
TEST_F(DbTest, OlderDatabaseAtStartUp) {
    sql(kPreMigrationSchema);
    // Drivers may have rows here, but tracks has to stay empty: the schema creation adds
    // tracks.sectors as NOT NULL without a default, which PostgreSQL accepts only while the table
    // has no rows. The NULL start_no is there to be found unchanged at the end.
    sql("INSERT INTO drivers (id, name, start_no) VALUES (3, 'Kim', 7), (4, 'Ola', NULL)");

    auto s = start();
    ASSERT_TRUE(s.schema) << s.schema.error().message;
    // Two levels are checked: the outer value tells whether the migrations were attempted at all,
    // the inner one whether they succeeded. Here they were attempted and failed.
    ASSERT_TRUE(s.migrations);
    ASSERT_FALSE(*s.migrations);
    EXPECT_EQ(s.migrations->error().message, R"(relation "seasons" already exists)");
    // Counting from zero, migrations 0 to 3 ran and number 4, seasons, collided with the table
    // that the schema creation had just made. The four that succeeded stay recorded although the
    // run as a whole failed.
    EXPECT_EQ(recorded(), first(4));

    // Migrations 0 to 3 took the best times out into their tables.
    const auto columns = column_of(sql(kColumnsSql));
    // A mix of both sources: the best-time columns are gone through the migrations, while sectors
    // comes from the schema creation and so has no default. The length is still smallint, since
    // the run stopped before the migration that widens it.
    EXPECT_EQ(of_table(columns, "tracks"),
              (Lines{"tracks.id smallint NOT NULL", "tracks.name text NOT NULL", "tracks.name_short text",
                     "tracks.length smallint", "tracks.image text", "tracks.track_svg text",
                     "tracks.sectors smallint NOT NULL"}));
    // The season_id column comes from the schema creation too, as the run stopped at the seasons
    // migration.
    EXPECT_EQ(of_table(columns, "events"),
              (Lines{"events.id bigint NOT NULL", "events.alias text NOT NULL", "events.type text NOT NULL",
                     "events.track_id smallint NOT NULL", "events.driver_ids smallint[]", "events.season_id smallint"}));
    // The time, speed and car columns are absent because they belong to migrations after the one
    // that failed.
    EXPECT_EQ(of_table(columns, "driver_best"),
              (Lines{"driver_best.track smallint NOT NULL", "driver_best.sector smallint NOT NULL",
                     "driver_best.driver smallint NOT NULL", "driver_best.event bigint NOT NULL",
                     "driver_best.lap smallint NOT NULL"}));
    const auto constraints = column_of(sql(kConstraintsSql));
    // With event in the primary key, a driver can hold one row per event for the same track and
    // sector. The three-column foreign key ties a best to an existing lap, so deleting that lap
    // deletes the best as well.
    EXPECT_EQ(of_table(constraints, "driver_best"),
              (Lines{"driver_best driver_best_driver_fkey FOREIGN KEY (driver) REFERENCES drivers(id) ON UPDATE "
                     "CASCADE ON DELETE CASCADE",
                     "driver_best driver_best_event_lap_driver_fkey FOREIGN KEY (event, lap, driver) REFERENCES "
                     "laps(event_id, lap, driver_id) ON UPDATE CASCADE ON DELETE CASCADE",
                     "driver_best driver_best_pkey PRIMARY KEY (track, sector, driver, event)",
                     "driver_best driver_best_track_fkey FOREIGN KEY (track) REFERENCES tracks(id) ON UPDATE "
                     "CASCADE ON DELETE CASCADE"}));
    // The key here is just track and sector, so at this stage a second best for the same pair is
    // refused, whoever drove it.
    EXPECT_EQ(of_table(constraints, "track_best"),
              (Lines{"track_best track_best_event_lap_driver_fkey FOREIGN KEY (event, lap, driver) REFERENCES "
                     "laps(event_id, lap, driver_id) ON UPDATE CASCADE ON DELETE CASCADE",
                     "track_best track_best_pkey PRIMARY KEY (track, sector)",
                     "track_best track_best_track_fkey FOREIGN KEY (track) REFERENCES tracks(id) ON UPDATE CASCADE "
                     "ON DELETE CASCADE"}));
    EXPECT_TRUE(has_table("event_best"));
    EXPECT_EQ(sql("SELECT id, name, start_no FROM drivers ORDER BY id"),
              (db_test::Rows{{"3", "Kim", "7"}, {"4", "Ola", "<null>"}}));

    // Every later start stops at the same migration.
    auto again = start();
    // The schema creation has to succeed on its own earlier result, and the second attempt must
    // record nothing further.
    ASSERT_TRUE(again.schema);
    ASSERT_FALSE(*again.migrations);
    EXPECT_EQ(again.migrations->error().message, R"(relation "seasons" already exists)");
    EXPECT_EQ(recorded(), first(4));
}

// A single track row is enough to make the start fail: sectors would be added as NOT NULL with no
// default, and the existing row has no value for it.
TEST_F(DbTest, OlderDatabaseWithTracksCannotBeCompleted) {
    sql(kPreMigrationSchema);
    sql(kRaceRows);
    auto s = start();
    ASSERT_FALSE(s.schema);
    EXPECT_EQ(s.schema.error().message, R"(column "sectors" of relation "tracks" contains null values)");
    // Empty, not failed: once the schema creation has failed, the migrations are not attempted,
    // which is also why their bookkeeping table does not exist.
    EXPECT_FALSE(s.migrations);
    EXPECT_FALSE(has_table("seaql_migrations"));
    // The old best-time column is still in place with its value, so the failed start has not cost
    // the database its data.
    EXPECT_EQ(sql("SELECT best_time_event_id FROM tracks")[0][0], "10");
}

// The migrations alone take the old schema, rows and all, to the current one.
TEST_F(DbTest, MigrationsBringThePreMigrationSchemaForward) {
    sql(kPreMigrationSchema);
    sql(kRaceRows);

    // The run is split into 5, then 3, then the remaining 9 migrations. Rows are inserted at each
    // pause so that later migrations have to alter tables that already hold data.
    auto r = run(Migrator::up(*pool_, 5));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(recorded(), first(5));
    // These inserts go by position and fit the tables only as they are after five migrations,
    // before the time column arrives. The three rows all refer to lap 1 of event 10 by driver 3,
    // the one lap in kRaceRows, as the foreign keys to laps demand.
    sql("INSERT INTO track_best VALUES (1, 0, 10, 1, 3);"
        " INSERT INTO event_best VALUES (10, 0, 1, 3);"
        " INSERT INTO driver_best VALUES (1, 0, 3, 10, 1);");
    // The count is relative to what is already recorded: 3 more after 5 makes 8.
    r = run(Migrator::up(*pool_, 3));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(recorded(), first(8));
    // The cars and driver_car tables exist by now, but driver_car has no speed column yet. Its row
    // links car 5, driver 3 and event 10, and later shows which speed an older row receives.
    sql("INSERT INTO cars (id, name, scale) VALUES (5, '911', 32); INSERT INTO driver_car VALUES (5, 3, 10);");
    // Without a count, whatever is still pending runs.
    r = run(Migrator::up(*pool_));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(recorded(), first(17));

    const auto columns = column_of(sql(kColumnsSql));
    // PostgreSQL prints a default of -1 on a smallint column as '-1'::integer, so the odd-looking
    // text is expected. These defaults are what allow NOT NULL columns to be added to a table with
    // rows.
    EXPECT_EQ(of_table(columns, "track_best"),
              (Lines{"track_best.track smallint NOT NULL", "track_best.sector smallint NOT NULL",
                     "track_best.event bigint NOT NULL", "track_best.lap smallint NOT NULL",
                     "track_best.driver smallint NOT NULL", "track_best.time integer NOT NULL DEFAULT 0",
                     "track_best.speed smallint NOT NULL DEFAULT '-1'::integer",
                     "track_best.car smallint NOT NULL DEFAULT '-1'::integer"}));
    EXPECT_EQ(of_table(columns, "event_best"),
              (Lines{"event_best.event bigint NOT NULL", "event_best.sector smallint NOT NULL",
                     "event_best.lap smallint NOT NULL", "event_best.driver smallint NOT NULL",
                     "event_best.time integer NOT NULL DEFAULT 0",
                     "event_best.speed smallint NOT NULL DEFAULT '-1'::integer",
                     "event_best.track smallint NOT NULL DEFAULT 3",
                     "event_best.car smallint NOT NULL DEFAULT '-1'::integer"}));
    EXPECT_EQ(of_table(columns, "driver_best"),
              (Lines{"driver_best.track smallint NOT NULL", "driver_best.sector smallint NOT NULL",
                     "driver_best.driver smallint NOT NULL", "driver_best.event bigint NOT NULL",
                     "driver_best.lap smallint NOT NULL", "driver_best.time integer NOT NULL DEFAULT 0",
                     "driver_best.speed smallint NOT NULL DEFAULT '-1'::integer",
                     "driver_best.car smallint NOT NULL DEFAULT '-1'::integer"}));
    // The default of 3 on sectors is what lets this route succeed with a track present, where the
    // schema creation adds the column without one and is refused.
    EXPECT_EQ(of_table(columns, "tracks"),
              (Lines{"tracks.id smallint NOT NULL", "tracks.name text NOT NULL", "tracks.name_short text",
                     "tracks.length integer", "tracks.image text", "tracks.track_svg text",
                     "tracks.sectors smallint NOT NULL DEFAULT 3"}));
    EXPECT_EQ(of_table(columns, "driver_car"),
              (Lines{"driver_car.car smallint NOT NULL", "driver_car.driver smallint NOT NULL",
                     "driver_car.event bigint NOT NULL", "driver_car.speed smallint NOT NULL DEFAULT '-1'::integer"}));
    EXPECT_EQ(of_table(columns, "seasons"),
              (Lines{"seasons.id smallint NOT NULL IDENTITY", "seasons.title text NOT NULL",
                     "seasons.start_date bigint NOT NULL", "seasons.end_date bigint"}));
    EXPECT_EQ(of_table(columns, "cars").size(), 8u);
    EXPECT_EQ(of_table(columns, "best_records").size(), 9u);

    const auto constraints = column_of(sql(kConstraintsSql));
    // Picks the primary keys by the text of their definition, since their names differ with the
    // route: the migrations leave names such as best_records_pkey, the schema creation
    // pk-best_records.
    auto keys = [&](std::string_view table) {
        Lines out;
        for (const auto& c : of_table(constraints, table)) {
            if (c.find("PRIMARY KEY") != std::string::npos) out.push_back(c);
        }
        return out;
    };
    // Speed and car have joined the key, so one track and sector can hold several bests, for
    // example one with speed -1 and car -1 next to one for car 5.
    EXPECT_EQ(keys("track_best"), (Lines{"track_best track_best_pkey PRIMARY KEY (track, sector, speed, car)"}));
    EXPECT_EQ(keys("driver_best"),
              (Lines{"driver_best driver_best_pkey PRIMARY KEY (track, sector, driver, event, speed, car)"}));
    // The table has a car column, but the key leaves it out: one event, sector and speed hold a
    // single row whatever the car.
    EXPECT_EQ(keys("event_best"), (Lines{"event_best event_best_pkey PRIMARY KEY (event, sector, speed)"}));
    EXPECT_EQ(of_table(constraints, "best_records"),
              (Lines{"best_records best_records_car_fkey FOREIGN KEY (car) REFERENCES cars(id) ON UPDATE CASCADE "
                     "ON DELETE CASCADE",
                     "best_records best_records_event_lap_driver_fkey FOREIGN KEY (event, lap, driver) REFERENCES "
                     "laps(event_id, lap, driver_id) ON UPDATE CASCADE ON DELETE CASCADE",
                     "best_records best_records_pkey PRIMARY KEY (track, sector, driver, car, speed, event)",
                     "best_records best_records_track_fkey FOREIGN KEY (track) REFERENCES tracks(id) ON UPDATE "
                     "CASCADE ON DELETE CASCADE"}));
    // Index 1 relies on the order in which the constraints are listed, so another constraint on
    // events can shift it. Unlike the cascading keys, this one keeps the events of a deleted
    // season and clears their season_id.
    EXPECT_EQ(of_table(constraints, "events")[1],
              "events events_season_id_fkey FOREIGN KEY (season_id) REFERENCES seasons(id) ON UPDATE CASCADE ON "
              "DELETE SET NULL");

    // Rows present when a column came read its default; nothing was copied into best_records.
    EXPECT_EQ(sql("SELECT time, speed, car FROM track_best")[0], (Lines{"0", "-1", "-1"}));
    EXPECT_EQ(sql("SELECT time, speed, track, car FROM event_best")[0], (Lines{"0", "-1", "3", "-1"}));
    EXPECT_EQ(sql("SELECT time, speed, car FROM driver_best")[0], (Lines{"0", "-1", "-1"}));
    EXPECT_EQ(sql("SELECT event, speed FROM driver_car")[0], (Lines{"10", "-1"}));
    EXPECT_EQ(sql("SELECT sectors, length FROM tracks")[0], (Lines{"3", "1234"}));
    EXPECT_EQ(sql("SELECT name_short, number FROM cars")[0], (Lines{"<null>", "<null>"}));
    EXPECT_EQ(sql("SELECT count(*) FROM best_records")[0][0], "0");
    // Sorting by enumsortorder gives the order in which the labels were declared, which is also
    // the order PostgreSQL uses to compare enum values. The regtype cast makes the query fail if
    // the type does not exist.
    EXPECT_EQ(column_of(sql("SELECT enumlabel FROM pg_enum WHERE enumtypid = 'record_type'::regtype"
                            " ORDER BY enumsortorder")),
              (Lines{"track", "event", "driver", "car"}));

    // A start now completes what the migrations never made and duplicates no key.
    auto s = start();
    ASSERT_TRUE(s.schema) << s.schema.error().message;
    ASSERT_TRUE(*s.migrations) << s.migrations->error().message;
    EXPECT_TRUE(has_table("event_state_history"));
    const auto completed = column_of(sql(kConstraintsSql));
    // The list from before the start is compared with the one after it. A second key or foreign
    // key added under another name would make the two differ.
    EXPECT_EQ(of_table(completed, "best_records"), of_table(constraints, "best_records"));
    EXPECT_EQ(of_table(completed, "driver_car").size(), 4u);
}

// At migration 15 the schema creation makes the type first, so migration 16 fails.
TEST_F(DbTest, DatabaseAtMigrationFifteen) {
    sql(kPreMigrationSchema);
    sql(kRaceRows);
    // Sixteen migrations are numbers 0 to 15, which leaves just the last one, consolidate_bests,
    // for the start below.
    auto r = run(Migrator::up(*pool_, 16));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(recorded(), first(16));
    // Columns are named here because track_best has also gained time, speed and car by this point,
    // and those take their defaults.
    sql("INSERT INTO track_best (track, sector, event, lap, driver) VALUES (1, 0, 10, 1, 3)");

    auto s = start();
    ASSERT_TRUE(s.schema) << s.schema.error().message;
    ASSERT_FALSE(*s.migrations);
    EXPECT_EQ(s.migrations->error().message, R"(type "record_type" already exists)");
    EXPECT_EQ(recorded(), first(16));
    // The name pk-best_records shows that the table came from the schema creation. The same key
    // made by the last migration is called best_records_pkey.
    EXPECT_EQ(of_table(column_of(sql(kConstraintsSql)), "best_records").back(),
              "best_records pk-best_records PRIMARY KEY (track, sector, driver, car, speed, event)");
    // The row put in before the start is still there after the failed migration.
    EXPECT_EQ(sql("SELECT count(*) FROM track_best")[0][0], "1");
}

TEST_F(DbTest, UnknownRecordedVersionStopsTheRunBeforeAnyMigration) {
    sql(kPreMigrationSchema);
    // The bookkeeping table is made by hand with one version that the migration list does not
    // contain, as if another program had migrated this database.
    sql("CREATE TABLE seaql_migrations (version varchar PRIMARY KEY, applied_at bigint NOT NULL);"
        " INSERT INTO seaql_migrations VALUES ('m20990101_000000_from_elsewhere', 4102444800);");
    auto r = run(Migrator::up(*pool_));
    ASSERT_FALSE(r);
    // Looks for just the quoted version name, so the rest of the message can change without
    // breaking the test.
    EXPECT_NE(r.error().message.find("'m20990101_000000_from_elsewhere'"), std::string::npos) << r.error().message;
    EXPECT_EQ(recorded(), (Lines{"m20990101_000000_from_elsewhere"}));
    // Two signs that not even migration 0 ran: its table is missing, and tracks still has its 12
    // original columns, best times included.
    EXPECT_FALSE(has_table("track_best"));
    EXPECT_EQ(of_table(column_of(sql(kColumnsSql)), "tracks").size(), 12u);
}

// `down` of every migration, newest first, gives back the schema before the first.
TEST_F(DbTest, DownUndoesUp) {
    sql(kPreMigrationSchema);
    // Both listings are taken before anything runs and serve as the state to return to.
    const auto columns = sql(kColumnsSql);
    const auto constraints = sql(kConstraintsSql);
    auto r = run(Migrator::up(*pool_));
    ASSERT_TRUE(r) << r.error().message;

    auto lease = run(pool_->acquire());
    ASSERT_TRUE(lease);
    // The manager works on the connection held by the lease, so the lease has to stay alive as
    // long as the manager is in use.
    tolvane_db::migration::SchemaManager manager(**lease);
    auto list = Migrator::migrations();
    // Newest first, because later migrations alter tables that earlier ones created. Calling down
    // directly goes around the runner, so the bookkeeping table stays behind and has to be left
    // out of the comparison.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        auto down = run((*it)->down(manager));
        ASSERT_TRUE(down) << (*it)->name() << ": " << down.error().message;
    }
    // The rows are taken by value, so filtering works on a copy. Column and constraint lines both
    // begin with the table name, which is why one prefix test serves both listings.
    auto without_bookkeeping = [](db_test::Rows rows) {
        std::erase_if(rows, [](const auto& row) { return row[0].starts_with("seaql_migrations"); });
        return rows;
    };
    EXPECT_EQ(without_bookkeeping(sql(kColumnsSql)), columns);
    EXPECT_EQ(without_bookkeeping(sql(kConstraintsSql)), constraints);
    // The type stays, so `up` of the last migration fails now.
    auto up_again = run(list.back()->up(manager));
    ASSERT_FALSE(up_again);
    EXPECT_EQ(up_again.error().message, R"(type "record_type" already exists)");
}

}  // namespace
