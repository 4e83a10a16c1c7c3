/*
 * Tests the PostgreSQL client layer, connections, pool, transactions and pipelines, against a live
 * server. Most tests hand a coroutine to Runner, which drives a private io_context until its tasks
 * end and then returns the value or rethrows the failure; the tests about event loops use a
 * multi-threaded Runtime and futures instead. The PgTest fixture shares one database among its
 * tests, so tables created by different tests need different names. Backend process ids serve as
 * the identity of a connection wherever a test must tell whether one was reused or replaced.
 */
#include "platform/pg/pg.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "platform/common/runtime.h"
#include "tests/support/test_db.h"

namespace {

namespace asio = boost::asio;
namespace pg = platform::pg;
using namespace std::chrono_literals;
using platform::Unit;
using pg::Params;
using pg::PoolHandle;
using pg::Result;

// Unwraps a result inside a coroutine; an error fails the test through the exception.
template <class T>
T ok(Result<T> r) {
    // Throwing carries the message out of nested coroutines: Runner stores the exception and
    // rethrows it on the test's thread, and a future does the same in the tests that use one.
    if (!r) throw std::runtime_error("unexpected database error: " + r.error().message);
    // The result was taken by value, so moving out of it leaves the caller's object alone:
    // ok(answers[1]) works on a copy, while ok(std::move(answers[0])) hands the answer over.
    return std::move(*r);
}

// Default options but for the pool's size.
pg::PoolOptions sized(std::size_t max_connections) {
    pg::PoolOptions options;
    options.max_connections = max_connections;
    return options;
}

// Adapts a task with a value to the awaitable<void> that Runner::spawn takes. The optional lets T
// lack a default constructor; it is held by reference and must outlive the task.
template <class T>
asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}

// An io_context driven by a few threads until every spawned task has ended.
class Runner {
public:
    void spawn(asio::awaitable<void> task) {
        // Counted before the spawn, so the completion handler, which may run on another thread,
        // cannot count down a task that was not yet counted.
        ++pending_;
        asio::co_spawn(io_, std::move(task), [this](std::exception_ptr e) {
            if (e) {
                // Several threads may finish tasks at the same moment, hence the lock. The first
                // failure is kept and later ones are dropped, since they are often consequences of
                // it.
                std::lock_guard lock(mutex_);
                if (!error_) error_ = e;
            }
            --pending_;
        });
    }

    // Runs until all tasks are done. A deadlock shows as tasks left over.
    void drive(int threads = 1) {
        // An io_context that ran out of work stays stopped. Without the restart, a second drive()
        // on the same Runner would return at once and report its tasks as unfinished.
        io_.restart();
        std::vector<std::thread> pool;
        // run_for returns early once no work is left, so the two minutes are spent only when
        // something still waits, such as a long timer or a silent socket.
        for (int i = 0; i < threads; ++i) pool.emplace_back([this] { io_.run_for(std::chrono::minutes(2)); });
        for (auto& t : pool) t.join();
        // The exchange clears the stored error, so the next drive() starts without it. It comes
        // before the count check because the original failure says more than the number of tasks
        // left over.
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        // A coroutine suspended with nothing left to wake it is no work for the io_context: the
        // threads return, yet its completion handler has not run and pending_ stays above zero.
        if (pending_ != 0) throw std::runtime_error(fmt::format("{} tasks never finished", pending_.load()));
    }

    template <class T>
    T run(asio::awaitable<T> task, int threads = 1) {
        std::optional<T> out;
        spawn(store(std::move(task), out));
        drive(threads);
        // drive() throws unless the task completed without an error, so the optional holds a value
        // here.
        return std::move(*out);
    }

    // For opening pools and connections that belong to this Runner's io_context. They make
    // progress only while drive() or run() is executing.
    asio::any_io_executor executor() { return io_.get_executor(); }

private:
    asio::io_context io_;
    std::atomic<int> pending_{0};
    std::mutex mutex_;
    std::exception_ptr error_;
};

// Fixture with one database for the whole suite and one Runner for each test. Pools are locals of
// the test body and so are released before runner_, whose io_context they work on.
class PgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database_ = test_support::create_database("pg"); }
    static void TearDownTestSuite() {
        // Run from the postgres database, as a database cannot be dropped by a session connected
        // to it. FORCE ends sessions that are still open, which would otherwise make the server
        // refuse.
        test_support::sql("postgres", fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", database_));
    }

    PoolHandle open_pool(std::size_t max_connections) { return open_pool(sized(max_connections)); }
    // The suffix is appended to the URI as it stands, so it must bring its own question mark, as
    // in "?options=...". A failure to open throws through ok().
    PoolHandle open_pool(pg::PoolOptions options, std::string uri_suffix = "") {
        return ok(runner_.run(
            pg::Pool::open(runner_.executor(), test_support::database_uri(database_) + uri_suffix, options)));
    }

    Result<pg::QueryResult> query(PoolHandle pool, std::string_view sql, Params params = {}) {
        // The pool handle and the parameters are passed as coroutine arguments, so the coroutine's
        // frame owns them. The SQL is only viewed, which is enough because run() returns after the
        // statement has finished.
        return runner_.run([](PoolHandle p, std::string_view s, Params ps) -> asio::awaitable<Result<pg::QueryResult>> {
            co_return co_await p->query(s, ps);
        }(std::move(pool), sql, std::move(params)));
    }

    // Takes the first column of the first row, so the statement must give at least one row. A
    // database or reading error throws.
    std::int64_t count(PoolHandle pool, std::string_view sql) {
        return ok(ok(query(std::move(pool), sql))[0].get<std::int64_t>(0));
    }

    static std::string database_;
    Runner runner_;
};
std::string PgTest::database_;

// --- values ------------------------------------------------------------------

struct Values {
    // An empty optional stands for SQL NULL, in all nine fields. That is different from an empty
    // vector or an empty string, which must come back as a value and not as NULL.
    std::optional<std::int16_t> i16;
    std::optional<std::int32_t> i32;
    std::optional<std::int64_t> i64;
    std::optional<bool> flag;
    std::optional<double> real;
    std::optional<std::string> text;
    std::optional<std::vector<std::int16_t>> a16;
    std::optional<std::vector<std::int32_t>> a32;
    std::optional<std::vector<std::int64_t>> a64;
};

TEST_F(PgTest, EverySupportedTypeRoundTripsThroughParametersAndResults) {
    // The rows probe the edges of the types: smallest and largest integers, values such as
    // 4000000000 that need 64 bits, the smallest positive double 5e-324 and minus infinity. The
    // texts hold quotes, backslashes, braces and multi-byte characters, and the word NULL, which
    // must stay a text. The third row has empty arrays, the fifth is NULL throughout, and the last
    // mixes both kinds.
    const std::vector<Values> cases = {
        {1, 2, 3, true, 0.1, "plain", std::vector<std::int16_t>{1, 2, 3}, std::vector<std::int32_t>{4},
         std::vector<std::int64_t>{5}},
        {-32768, std::numeric_limits<std::int32_t>::min(), 4'000'000'000LL, false, -1e300,
         "it's \"quoted\" \\ back\\slash; {1,2}", std::vector<std::int16_t>{-32768, 32767},
         std::vector<std::int32_t>{-1, std::numeric_limits<std::int32_t>::max()},
         std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 3'000'000'000LL}},
        {32767, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int64_t>::max(), true, 1.0 / 3,
         "ünïcødé ✓ 🚗\nline two\ttab", std::vector<std::int16_t>{}, std::vector<std::int32_t>{},
         std::vector<std::int64_t>{}},
        {0, -1, -4'000'000'000LL, false, 5e-324, "NULL", std::vector<std::int16_t>{0}, std::vector<std::int32_t>{0, 0},
         std::vector<std::int64_t>{-1}},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {std::nullopt, 7, std::nullopt, true, -std::numeric_limits<double>::infinity(), "", std::nullopt,
         std::nullopt, std::nullopt},
    };
    auto pool = open_pool(1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Values& v = cases[i];
        // The casts fix the type of each parameter and, with it, the type of the result column, so
        // a value passes through the server as exactly the type under test.
        auto rows = ok(query(pool,
                             "SELECT $1::smallint AS i16, $2::integer AS i32, $3::bigint AS i64, $4::boolean AS flag, "
                             "$5::double precision AS real, $6::text AS text, $7::smallint[] AS a16, "
                             "$8::integer[] AS a32, $9::bigint[] AS a64",
                             {v.i16, v.i32, v.i64, v.flag, v.real, v.text, v.a16, v.a32, v.a64}));
        ASSERT_EQ(rows.size(), 1u);
        const pg::Row row = rows[0];
        EXPECT_EQ(ok(row.get_opt<std::int16_t>(0)), v.i16);
        EXPECT_EQ(ok(row.get_opt<std::int32_t>(1)), v.i32);
        EXPECT_EQ(ok(row.get_opt<std::int64_t>(2)), v.i64);
        EXPECT_EQ(ok(row.get_opt<bool>(3)), v.flag);
        EXPECT_EQ(ok(row.get_opt<double>(4)), v.real);
        EXPECT_EQ(ok(row.get_opt<std::string>(5)), v.text);
        EXPECT_EQ(ok(row.get_opt<std::vector<std::int16_t>>(6)), v.a16);
        EXPECT_EQ(ok(row.get_opt<std::vector<std::int32_t>>(7)), v.a32);
        EXPECT_EQ(ok(row.get_opt<std::vector<std::int64_t>>("a64")), v.a64);
        // The same values read by name.
        EXPECT_EQ(ok(row.get_opt<std::string>("text")), v.text);
        EXPECT_EQ(ok(row.get_opt<std::int64_t>("i64")), v.i64);
    }

    // Checked apart from the table because NaN compares unequal to itself, so EXPECT_EQ would fail
    // even on a correct round trip.
    auto nan = ok(query(pool, "SELECT $1::double precision", {std::numeric_limits<double>::quiet_NaN()}));
    EXPECT_TRUE(std::isnan(ok(nan[0].get<double>(0))));
}

TEST_F(PgTest, RowsReadByNameIndexAndIteration) {
    auto pool = open_pool(1);
    // An enum is a type this database defines itself, so the mood column shows that a value of a
    // type unknown in advance can be read as its text.
    ASSERT_TRUE(ok(query(pool, "CREATE TYPE mood AS ENUM ('calm', 'tense')")).empty());
    // The generated rows are (1, calm), (2, NULL) and (3, calm). ORDER BY fixes their order, on
    // which the index checks below depend.
    auto rows = ok(query(pool,
                         "SELECT n AS id, CASE WHEN n = 2 THEN NULL ELSE 'calm'::mood END AS mood "
                         "FROM generate_series(1, 3) AS n ORDER BY n"));
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::string> seen;
    for (pg::Row row : rows) {
        EXPECT_EQ(row.columns(), 2);
        EXPECT_EQ(row.column_name(1), "mood");
        EXPECT_EQ(row.find("mood"), 1);
        EXPECT_EQ(row.find("MOOD"), std::nullopt);  // names match exactly
        seen.push_back(ok(row.get_opt<std::string>("mood")).value_or("<null>"));
        // A column the result does not have reads like NULL.
        EXPECT_EQ(ok(row.get_opt<std::int32_t>("no_such_column")), std::nullopt);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"calm", "<null>", "calm"}));
    // A row taken out of a loop by reference stays the row it was.
    std::vector<pg::Row> kept;
    // Copies the rows out of the loop and reads them after it has ended. If the copies followed
    // the iterator instead of their own row, the ids below would not be 1, 2, 3.
    for (const auto& row : rows) kept.push_back(row);
    ASSERT_EQ(kept.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ok(kept[static_cast<std::size_t>(i)].get<std::int32_t>(0)), i + 1);
    EXPECT_TRUE(rows[1].is_null(1));
    EXPECT_EQ(rows[2].raw(0), "3");
    EXPECT_EQ(rows.affected(), 0u);  // a SELECT changes nothing
}

TEST_F(PgTest, UnreadableValuesAreErrorsNamingTheColumn) {
    struct Case {
        const char* sql;
        std::string expected;
        std::function<Result<Unit>(const pg::Row&)> read;
    };
    // Builds a reader for type T that drops the value and passes on the error, giving all cases
    // one signature. The type travels in a type_identity argument because a lambda's template
    // parameter is awkward to name in a call.
    auto as = []<class T>(std::type_identity<T>) {
        return [](const pg::Row& row) -> Result<Unit> {
            auto r = row.get<T>(0);
            if (!r) return platform::unexpected(r.error());
            return Unit{};
        };
    };
    // The server accepts all these statements; it is the reading that fails. 70000 is above the
    // smallint maximum of 32767, 1.5 has a fraction, and 'yes' is refused although the server
    // itself would take it as a boolean. Arrays with a NULL element or a second dimension are
    // refused as a whole. An index out of range is an error even for get_opt, whereas an unknown
    // name reads as NULL.
    const std::vector<Case> cases = {
        {"SELECT 'abc'::text AS v", R"(column "v" cannot be read as integer: "abc")",
         as(std::type_identity<std::int32_t>{})},
        {"SELECT 70000 AS v", R"(column "v" cannot be read as smallint: "70000")", as(std::type_identity<std::int16_t>{})},
        {"SELECT 1.5 AS v", R"(column "v" cannot be read as bigint: "1.5")", as(std::type_identity<std::int64_t>{})},
        {"SELECT 'yes'::text AS v", R"(column "v" cannot be read as boolean: "yes")", as(std::type_identity<bool>{})},
        {"SELECT '{1,NULL}'::int[] AS v", R"(column "v" cannot be read as integer[]: "{1,NULL}")",
         as(std::type_identity<std::vector<std::int32_t>>{})},
        {"SELECT '{{1,2},{3,4}}'::smallint[] AS v", R"(column "v" cannot be read as smallint[]: "{{1,2},{3,4}}")",
         as(std::type_identity<std::vector<std::int16_t>>{})},
        {"SELECT NULL::int AS v", R"(column "v" is NULL)", as(std::type_identity<std::int32_t>{})},
        {"SELECT 1 AS v", "column 5 does not exist",
         [](const pg::Row& row) -> Result<Unit> {
             auto r = row.get_opt<std::int32_t>(5);
             if (!r) return platform::unexpected(r.error());
             return Unit{};
         }},
    };
    auto pool = open_pool(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto rows = ok(query(pool, c.sql));
        auto r = c.read(rows[0]);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.expected);
        // A value that cannot be read says nothing about the connection, so the error must not be
        // marked as a lost one.
        EXPECT_FALSE(r.error().connection_lost);
    }
}

TEST_F(PgTest, BoundParametersStayData) {
    auto pool = open_pool(1);
    ok(query(pool, "CREATE TABLE victims (name text)"));
    // Texts that would end a quoted literal, look like a placeholder or contain escapes if they
    // were pasted into the SQL. Bound as $1, they must be stored character for character.
    const std::vector<std::string> hostile = {"x'); DROP TABLE victims; --", "$1", "'; SELECT pg_sleep(0); --",
                                              "\\'", "{\"a\":1}"};
    for (const auto& text : hostile) {
        auto inserted = ok(query(pool, "INSERT INTO victims (name) VALUES ($1)", {text}));
        EXPECT_EQ(inserted.affected(), 1u);
    }
    auto rows = ok(query(pool, "SELECT name FROM victims ORDER BY name"));
    std::vector<std::string> back;
    for (pg::Row row : rows) back.push_back(ok(row.get<std::string>(0)));
    auto expected = hostile;
    // Both lists are sorted here, since the server's ORDER BY follows the collation of the
    // database and may differ from std::string's byte order.
    std::sort(expected.begin(), expected.end());
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, expected);
    auto updated = ok(query(pool, "UPDATE victims SET name = name || '!'"));
    // The table still exists and holds one row for each text, so the UPDATE touches five rows.
    EXPECT_EQ(updated.affected(), hostile.size());
}

// --- errors --------------------------------------------------------------------

TEST_F(PgTest, ServerErrorsCarryThePrimaryMessageAndSqlstate) {
    struct Case {
        const char* sql;
        Params params;
        const char* sqlstate;
        const char* message;
    };
    // The errors arise at different stages: a key already present, a statement that does not
    // parse, a missing table, a parameter that does not convert, and a division that fails while
    // running. The first case needs the row with id 1 inserted below.
    const std::vector<Case> cases = {
        {"INSERT INTO uniq (id) VALUES ($1)", {1}, "23505", "duplicate key value violates unique constraint \"uniq_pkey\""},
        {"SELEC 1", {}, "42601", "syntax error at or near \"SELEC\""},
        {"SELECT * FROM no_such_table", {}, "42P01", "relation \"no_such_table\" does not exist"},
        {"SELECT $1::integer", {"abc"}, "22P02", "invalid input syntax for type integer: \"abc\""},
        {"SELECT 1 / $1::integer", {0}, "22012", "division by zero"},
    };
    auto pool = open_pool(1);
    ok(query(pool, "CREATE TABLE uniq (id integer PRIMARY KEY)"));
    ok(query(pool, "INSERT INTO uniq (id) VALUES (1)"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = query(pool, c.sql, c.params);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().sqlstate, c.sqlstate);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_FALSE(r.error().connection_lost);
        // The one connection stays usable.
        EXPECT_EQ(count(pool, "SELECT 1::bigint"), 1);
    }
}

TEST_F(PgTest, PreparedStatementsAreReusedAcrossErrors) {
    // The lambda captures nothing and receives the executor and URI as arguments, which are copied
    // into the coroutine's frame and stay valid across its suspensions.
    auto results = runner_.run([](asio::any_io_executor ex, std::string uri) -> asio::awaitable<std::vector<std::string>> {
        auto conn = ok(co_await pg::Connection::open(ex, uri));
        std::vector<std::string> log;
        auto note = [&log](const Result<pg::QueryResult>& r) {
            log.push_back(r ? "ok" : r.error().sqlstate);
        };
        // One text for all four inserts and for the lookup below: the lookup compares the
        // statement's text, so even a changed space would count as another statement.
        static constexpr std::string_view insert = "INSERT INTO reuse (id) VALUES ($1)";
        // Prepared before the table exists: fails, and is prepared again once it does.
        note(co_await conn->query(insert, 1));
        ok(co_await conn->query("CREATE TABLE reuse (id integer PRIMARY KEY)"));
        note(co_await conn->query(insert, 1));
        note(co_await conn->query(insert, 1));  // unique violation on the prepared statement
        note(co_await conn->query(insert, 2));
        // pg_prepared_statements lists the statements prepared in this session. A count of 1 shows
        // that the insert was prepared once and then reused, also after the unique violation; a
        // fresh preparation for each call would leave more.
        auto prepared = ok(co_await conn->query(
            "SELECT count(*) FROM pg_prepared_statements WHERE statement = $1", insert));
        log.push_back(std::to_string(ok(prepared[0].get<std::int64_t>(0))));
        log.push_back(conn->is_broken() ? "broken" : "healthy");
        co_return log;
    }(runner_.executor(), test_support::database_uri(database_)));
    EXPECT_EQ(results, (std::vector<std::string>{"42P01", "ok", "23505", "ok", "1", "healthy"}));
}

TEST_F(PgTest, AStatementOutdatedByASchemaChangeIsPreparedAgain) {
    auto results = runner_.run([](asio::any_io_executor ex, std::string uri) -> asio::awaitable<std::vector<std::string>> {
        auto conn = ok(co_await pg::Connection::open(ex, uri));
        std::vector<std::string> log;
        // Logs the number of columns of the first row, -1 for a result without rows, or the
        // sqlstate of an error.
        auto columns = [&log](const Result<pg::QueryResult>& r) {
            log.push_back(r ? std::to_string(r->empty() ? -1 : (*r)[0].columns()) : r.error().sqlstate);
        };
        ok(co_await conn->query("CREATE TABLE evolving (a int)"));
        ok(co_await conn->query("INSERT INTO evolving VALUES (1)"));
        columns(co_await conn->query("SELECT * FROM evolving"));
        ok(co_await conn->query("ALTER TABLE evolving ADD COLUMN b int"));
        columns(co_await conn->query("SELECT * FROM evolving"));  // the server refuses the old plan once
        columns(co_await conn->query("SELECT * FROM evolving"));
        co_return log;
    }(runner_.executor(), test_support::database_uri(database_)));
    // One column before the ALTER, then the server's refusal 0A000 because the prepared plan would
    // change its result type, then two columns. The refusal reaches the caller once; the call
    // after it works with a new preparation.
    EXPECT_EQ(results, (std::vector<std::string>{"1", "0A000", "2"}));
}

TEST_F(PgTest, ScriptsRunSeveralStatementsAndReportTheFirstError) {
    auto results = runner_.run([](asio::any_io_executor ex, std::string uri) -> asio::awaitable<std::vector<std::string>> {
        auto conn = ok(co_await pg::Connection::open(ex, uri));
        std::vector<std::string> log;
        ok(co_await conn->query("SELECT 1"));  // a cached statement from before the scripts
        ok(co_await conn->execute_script(
            "CREATE TABLE script_a (id int PRIMARY KEY); INSERT INTO script_a VALUES (1), (2); "
            "SELECT * FROM script_a; CREATE TABLE script_b (id int);"));
        // The second statement repeats id 1 of script_a and stops the script, so the division by
        // zero in the third is not reached and 23505 is the error reported.
        auto failed = co_await conn->execute_script(
            "INSERT INTO script_b VALUES (1); INSERT INTO script_a VALUES (1); INSERT INTO script_a VALUES (1/0);");
        log.push_back(failed ? "ok" : failed.error().sqlstate + " " + failed.error().message);
        // One implicit transaction: the statement before the error is undone too.
        auto b = ok(co_await conn->query("SELECT count(*) FROM script_b"));
        log.push_back(std::to_string(ok(b[0].get<std::int64_t>(0))));
        auto a = ok(co_await conn->query("SELECT count(*) FROM script_a"));
        // Still the two rows of the first script, which had been committed as a script of its own
        // before the second one failed.
        log.push_back(std::to_string(ok(a[0].get<std::int64_t>(0))));
        ok(co_await conn->query("SELECT 1"));
        co_return log;
    }(runner_.executor(), test_support::database_uri(database_)));
    EXPECT_EQ(results, (std::vector<std::string>{
                           "23505 duplicate key value violates unique constraint \"script_a_pkey\"", "0", "2"}));
}

// --- pool ----------------------------------------------------------------------

asio::awaitable<void> busy_worker(PoolHandle pool, int id) {
    {
        // The lease lives in an inner block so that it is given back before the calls below ask
        // the pool again. With 200 workers on two connections, workers that kept a lease while
        // waiting for another would block one another.
        auto lease = ok(co_await pool->acquire());
        const Params first{id};  // a named list works too
        ok(co_await (*lease).query("INSERT INTO hits (worker, step) VALUES ($1, 1)", first));
        ok(co_await lease->query("INSERT INTO hits (worker, step) VALUES ($1, 2)", id));
    }
    ok(co_await pool->query("INSERT INTO hits (worker, step) VALUES ($1, 3)", id));
    // The id sits in the closure, not in the coroutine's frame. The closure is a temporary of this
    // co_await expression and so lives until the transaction has ended.
    ok(co_await pg::transaction<Unit>(*pool, [id](pg::Connection& c) -> asio::awaitable<Result<Unit>> {
        ok(co_await c.query("INSERT INTO hits (worker, step) VALUES ($1, 4)", id));
        ok(co_await c.query("INSERT INTO hits (worker, step) VALUES ($1, 5)", id));
        co_return Unit{};
    }));
}

TEST_F(PgTest, ManyCoroutinesOnFourThreadsShareAPoolOfTwo) {
    auto pool = open_pool(2);
    // The primary key over worker and step turns a statement that was run twice into an error, and
    // the count below reveals one that was lost.
    ok(query(pool, "CREATE TABLE hits (worker int, step int, PRIMARY KEY (worker, step))"));
    constexpr int workers = 200;
    for (int i = 0; i < workers; ++i) runner_.spawn(busy_worker(pool, i));
    runner_.drive(4);
    // 200 workers with five steps each make 1000 rows.
    EXPECT_EQ(count(pool, "SELECT count(*) FROM hits"), workers * 5);
    // Asked from the postgres database, so the session that counts is not itself among those
    // counted for the test database.
    auto sessions = test_support::sql(
        "postgres", fmt::format("SELECT count(*) FROM pg_stat_activity WHERE datname = '{}'", database_));
    EXPECT_LE(std::stoi(sessions[0][0]), 2);
}

// --- the pool across event loops ------------------------------------------------

// Runs `task` on event loop `loop` of a running Runtime and waits for its value.
template <class T>
T on_loop(platform::Runtime& runtime, unsigned loop, asio::awaitable<T> task) {
    // Blocks the calling thread until the task is done, and rethrows its exception. It must be
    // called from outside the loop it names, as a loop waiting for itself would not get to the
    // task.
    return asio::co_spawn(runtime.executor(loop), std::move(task), asio::use_future).get();
}

// The backends in use right now, to catch one connection lent to two callers.
struct InUse {
    std::mutex mutex;
    std::set<std::int64_t> pids;
    int overlaps = 0;

    void enter(std::int64_t pid) {
        std::lock_guard lock(mutex);
        // insert() reports false for a pid already in the set, which means two callers hold the
        // same backend at once.
        if (!pids.insert(pid).second) ++overlaps;
    }
    void leave(std::int64_t pid) {
        std::lock_guard lock(mutex);
        pids.erase(pid);
    }
};

asio::awaitable<std::int64_t> pid_of(pg::Connection& c) {
    auto rows = ok(co_await c.query("SELECT pg_backend_pid()::bigint"));
    co_return ok(rows[0].get<std::int64_t>(0));
}

// Leases a connection `rounds` times in turn and uses it each time: a statement
// that waits on the server, a pipeline and a transaction. Answers the backends
// it was lent, in order.
asio::awaitable<std::vector<std::int64_t>> lease_in_turn(PoolHandle pool, InUse& in_use, int rounds) {
    // Callers on several loops run this against one shared InUse; the pids list is local to the
    // coroutine and needs no lock.
    std::vector<std::int64_t> pids;
    for (int i = 0; i < rounds; ++i) {
        auto lease = ok(co_await pool->acquire());
        const auto pid = co_await pid_of(*lease);
        in_use.enter(pid);
        // The pause of a millisecond suspends the coroutine while it holds the lease, which gives
        // the other callers the chance to be handed the same connection by mistake.
        ok(co_await lease->query("SELECT pg_sleep(0.001)"));
        pg::Pipeline both;
        // The round number comes back in the first answer and the backend's pid in the second, so
        // an answer that belonged to another caller or connection would show.
        both.add("SELECT $1::int", i);
        both.add("SELECT pg_backend_pid()::bigint");
        auto answers = co_await lease->run(both);
        EXPECT_EQ(ok(ok(std::move(answers[0]))[0].get<std::int32_t>(0)), i);
        EXPECT_EQ(ok(ok(std::move(answers[1]))[0].get<std::int64_t>(0)), pid);
        // Must come before the lease ends with this iteration. Once the connection is given back,
        // another caller may enter the same pid, and a late leave() would be counted as an
        // overlap.
        in_use.leave(pid);
        pids.push_back(pid);
    }
    // Runs after the loop, when no lease is held, so that it can get a connection even from a pool
    // of one.
    ok(co_await pg::transaction<Unit>(*pool, [](pg::Connection& c) -> asio::awaitable<Result<Unit>> {
        ok(co_await c.query("SELECT 1"));
        co_return Unit{};
    }));
    co_return pids;
}

TEST_F(PgTest, EventLoopsSharingAPoolNeverShareAConnectionAtOnce) {
    // Pools of as many connections as loops (each loop keeps one of its own)
    // and of fewer (connections pass between loops), several callers a loop.
    for (std::size_t size : {4u, 2u, 1u}) {
        SCOPED_TRACE(fmt::format("pool of {}", size));
        platform::Runtime runtime(4);
        runtime.start();
        auto uri = test_support::database_uri(database_);
        auto pool = ok(on_loop(runtime, 0, pg::Pool::open(runtime.executor(0), uri, sized(size))));
        InUse in_use;
        std::vector<std::future<std::vector<std::int64_t>>> callers;
        // Sixteen callers over four loops, so four on each: caller 5, for example, runs on loop 1.
        // Even the pool of four then has callers that must wait.
        for (unsigned caller = 0; caller < 16; ++caller) {
            callers.push_back(
                asio::co_spawn(runtime.executor(caller % 4), lease_in_turn(pool, in_use, 10), asio::use_future));
        }
        std::set<std::int64_t> backends;
        // get() waits for the caller and rethrows its failure. After this loop no coroutine uses
        // in_use any more, so the count can be read without the lock.
        for (auto& c : callers) {
            for (auto pid : c.get()) backends.insert(pid);
        }
        EXPECT_EQ(in_use.overlaps, 0);
        EXPECT_LE(backends.size(), size);
    }
}

TEST_F(PgTest, AnEventLoopWithRoomInThePoolKeepsToItsOwnConnection) {
    platform::Runtime runtime(4);
    runtime.start();
    auto pool = ok(on_loop(runtime, 0, pg::Pool::open(runtime.executor(0), test_support::database_uri(database_), sized(4))));
    InUse in_use;
    std::vector<std::future<std::vector<std::int64_t>>> loops;
    for (unsigned loop = 0; loop < 4; ++loop) {
        loops.push_back(asio::co_spawn(runtime.executor(loop), lease_in_turn(pool, in_use, 10), asio::use_future));
    }
    std::set<std::int64_t> backends;
    for (auto& l : loops) {
        auto pids = l.get();
        // With one caller a loop and a connection for each loop, ten leases in turn must give the
        // same backend ten times.
        EXPECT_EQ(std::set<std::int64_t>(pids.begin(), pids.end()).size(), 1u);
        backends.insert(pids.front());
    }
    // Together with the check above: four loops, four different backends, none of them passed
    // around.
    EXPECT_EQ(backends.size(), 4u);
}

TEST_F(PgTest, AWaitOnAnotherLoopEndsAtItsLimitAndTheConnectionServesThereOnceFree) {
    platform::Runtime runtime(2);
    runtime.start();
    auto options = sized(1);
    options.acquire_timeout = 200ms;
    auto pool = ok(on_loop(runtime, 0, pg::Pool::open(runtime.executor(0), test_support::database_uri(database_), options)));
    // Takes the pool's only connection for loop 0, so the request from loop 1 on the next line can
    // end only by its limit of 200 ms.
    auto held = ok(on_loop(runtime, 0, pool->acquire()));
    auto waited = on_loop(runtime, 1, pool->acquire());
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message, "no database connection free within 200 ms");

    // Given back once loop 1 asks again (the second wait, if it comes first,
    // ends well inside its limit): loop 1 gets the connection of loop 0 and
    // uses it under its own time limits.
    auto late = asio::co_spawn(runtime.executor(1), [](PoolHandle pool) -> asio::awaitable<std::string> {
        auto lease = ok(co_await pool->acquire());
        // The 50 ms pause makes loop 1 really wait for the socket, which a statement answered at
        // once might not do.
        auto slow = co_await lease->query("SELECT pg_sleep(0.05)");
        co_return slow ? "ok" : slow.error().message;
    }(pool), asio::use_future);
    { auto given_back = std::move(held); }
    EXPECT_EQ(late.get(), "ok");
}

TEST_F(PgTest, TransactionsCommitOrRollBackAsAWhole) {
    using Body = std::function<asio::awaitable<Result<std::int32_t>>(pg::Connection&)>;
    struct Case {
        const char* name;
        Body body;
        // nullopt expects success. An empty string expects an error without a sqlstate, as the
        // failing body makes one itself instead of getting it from the server.
        std::optional<std::string> error;  // sqlstate expected, or success
        std::int64_t rows_after;
    };
    const Body commits = [](pg::Connection& c) -> asio::awaitable<Result<std::int32_t>> {
        ok(co_await c.query("INSERT INTO ledger (id) VALUES (1), (2)"));
        co_return 7;
    };
    const Body body_fails = [](pg::Connection& c) -> asio::awaitable<Result<std::int32_t>> {
        ok(co_await c.query("INSERT INTO ledger (id) VALUES (3)"));
        // An error returned by the body is what the caller of transaction() gets, after the insert
        // of id 3 has been undone.
        co_return platform::unexpected(pg::Error{"stop here", "", false});
    };
    const Body swallows_error = [](pg::Connection& c) -> asio::awaitable<Result<std::int32_t>> {
        ok(co_await c.query("INSERT INTO ledger (id) VALUES (4)"));
        // Collides with id 1 from the first case, so the order of the cases matters. From here on
        // the server treats the transaction as failed.
        auto dup = co_await c.query("INSERT INTO ledger (id) VALUES (1)");
        if (dup) throw std::runtime_error("duplicate accepted");
        co_return 1;  // ignoring the failure cannot make COMMIT succeed
    };
    const Body commit_fails = [](pg::Connection& c) -> asio::awaitable<Result<std::int32_t>> {
        ok(co_await c.query("INSERT INTO ledger (id) VALUES (5)"));
        // The constraint is deferred, so both rows are accepted here and the duplicate surfaces at
        // COMMIT. This covers an error that appears after the body has reported success.
        ok(co_await c.query("INSERT INTO ledger_check (id) VALUES (1), (1)"));  // checked at COMMIT
        co_return 1;
    };
    // The first case commits ids 1 and 2. The other three add ids 3, 4 and 5 and are rolled back,
    // so the count stays at 2 throughout.
    const std::vector<Case> cases = {
        {"commits", commits, std::nullopt, 2},
        {"body fails", body_fails, "", 2},
        {"body swallows an error", swallows_error, "25P02", 2},
        {"commit fails", commit_fails, "23505", 2},
    };
    auto pool = open_pool(1);
    ok(query(pool, "CREATE TABLE ledger (id int PRIMARY KEY)"));
    ok(query(pool, "CREATE TABLE ledger_check (id int, UNIQUE (id) DEFERRABLE INITIALLY DEFERRED)"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = runner_.run(pg::transaction<std::int32_t>(*pool, c.body));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().sqlstate, *c.error);
        } else {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, 7);
        }
        EXPECT_EQ(count(pool, "SELECT count(*) FROM ledger"), c.rows_after);
        EXPECT_EQ(count(pool, "SELECT count(*) FROM ledger_check"), 0);
        // Nothing is left open: a savepoint outside a transaction block is refused.
        auto probe = query(pool, "SAVEPOINT probe");
        ASSERT_FALSE(probe);
        EXPECT_EQ(probe.error().sqlstate, "25P01");
    }
}

// --- pipelines -----------------------------------------------------------------------

// An answer as the first column of its first row ("-" for no rows), "skipped",
// or the error's sqlstate.
std::string outline(const Result<pg::QueryResult>& r) {
    // A statement that was not run has an error of its own, told apart by the start of its
    // message; other errors are shown by their sqlstate.
    if (!r) return r.error().message.starts_with("not run") ? "skipped" : r.error().sqlstate;
    if (r->empty()) return "-";
    return std::string((*r)[0].raw(0));
}

TEST_F(PgTest, APipelineAnswersInOrderInOneRoundTripAndAnErrorSkipsTheRest) {
    // RETURNING gives the insert a row to answer with, so outline() shows the id that was inserted
    // and the order of the answers can be checked.
    const std::string insert = "INSERT INTO piped (id) VALUES ($1) RETURNING id";
    using Statements = std::vector<std::pair<std::string, Params>>;
    struct Case {
        const char* name;
        Statements statements;
        std::vector<std::string> answers;
        std::int64_t rows_after;  // after a ROLLBACK of whatever was left open
    };
    // The cases build on one another. The first leaves ids 1 and 2; the second inserts 3, fails on
    // the repeated 1 and loses both 3 and 4; the block without its COMMIT loses 6 in the rollback.
    // The one with COMMIT keeps 7, which makes three rows, and the empty pipeline changes nothing.
    const std::vector<Case> cases = {
        {"answers in order; a new statement twice",
         {{insert, {1}}, {"SELECT count(*) FROM piped", {}}, {insert, {2}}, {"SELECT count(*) FROM piped", {}}},
         {"1", "1", "2", "2"},
         2},
        {"an error skips the rest and undoes the statements before it",
         {{insert, {3}}, {insert, {1}}, {insert, {4}}},
         {"3", "23505", "skipped"},
         2},
        {"a statement the server cannot prepare", {{"SELECT * FROM nowhere", {}}, {insert, {5}}}, {"42P01", "skipped"}, 2},
        {"a transaction block left open and failed is rolled back",
         {{"BEGIN", {}}, {insert, {6}}, {"SELECT 1 / 0", {}}, {"COMMIT", {}}},
         {"-", "6", "22012", "skipped"},
         2},
        {"BEGIN and COMMIT inside", {{"BEGIN", {}}, {insert, {7}}, {"COMMIT", {}}}, {"-", "7", "-"}, 3},
        {"nothing", {}, {}, 3},
    };
    auto conn = ok(runner_.run(pg::Connection::open(runner_.executor(), test_support::database_uri(database_))));
    ok(runner_.run(conn->query("CREATE TABLE piped (id int PRIMARY KEY)")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pg::Pipeline pipeline;
        for (const auto& [sql, params] : c.statements) pipeline.add(sql, params);
        struct Outcome {
            std::vector<std::string> answers;
            std::uint64_t round_trips;
        };
        auto out = runner_.run([](pg::Connection& conn, const pg::Pipeline& p) -> asio::awaitable<Outcome> {
            const auto before = pg::round_trips();
            const auto answers = co_await conn.run(p);
            // The difference is taken before the rollback below, whose own exchange with the
            // server would otherwise be counted.
            Outcome out{{}, pg::round_trips() - before};
            for (const auto& a : answers) out.answers.push_back(outline(a));
            // Closes a block that the pipeline left open, as in the case whose COMMIT was skipped.
            // It runs for the other cases too, where no block is open.
            co_await pg::roll_back(conn);
            co_return out;
        }(*conn, pipeline));
        EXPECT_EQ(out.answers, c.answers);
        // The same for all cases, whether they hold four statements, fail half way or are empty.
        EXPECT_EQ(out.round_trips, 1u);
        auto rows = ok(runner_.run(conn->query("SELECT count(*) FROM piped")));
        EXPECT_EQ(ok(rows[0].get<std::int64_t>(0)), c.rows_after);
        // Nothing is left open: a savepoint outside a transaction block is refused.
        auto probe = runner_.run(conn->query("SAVEPOINT probe"));
        ASSERT_FALSE(probe);
        EXPECT_EQ(probe.error().sqlstate, "25P01");
        EXPECT_FALSE(conn->is_broken());
    }
}

// libpq would send a text parameter only up to a NUL character: such a text
// is refused as the server refuses one, before anything of its pipeline is
// sent, so nothing is ever stored cut short.
TEST_F(PgTest, ATextHoldingANulIsRefusedBeforeAnythingIsSent) {
    using namespace std::string_literals;
    auto conn = ok(runner_.run(pg::Connection::open(runner_.executor(), test_support::database_uri(database_))));
    ok(runner_.run(conn->query("CREATE TABLE named (name text)")));
    const std::string insert = "INSERT INTO named (name) VALUES ($1)";
    pg::Pipeline pipeline;
    pipeline.add(insert, Params{"whole"s});
    // The s suffix keeps the length of the literal, giving three characters. Built from a plain
    // char pointer, the string would end at the NUL and the test would send just "A".
    pipeline.add(insert, Params{"A\0B"s});
    pipeline.add(insert, Params{"after"s});
    auto answers = runner_.run([](pg::Connection& conn, const pg::Pipeline& p) -> asio::awaitable<std::vector<std::string>> {
        const auto before = pg::round_trips();
        const auto answers = co_await conn.run(p);
        std::vector<std::string> out;
        for (const auto& a : answers) out.push_back(outline(a));
        out.push_back(std::to_string(pg::round_trips() - before));
        co_return out;
    }(*conn, pipeline));
    // The first statement is reported as skipped although it stands before the refused one,
    // because nothing was sent at all: the count of round trips is 0.
    EXPECT_EQ(answers, (std::vector<std::string>{"skipped", "22021", "skipped", "0"}));
    auto alone = runner_.run(conn->query(insert, Params{"A\0B"s}));
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().sqlstate, "22021");
    EXPECT_EQ(alone.error().message, "invalid byte sequence for encoding \"UTF8\": 0x00");
    EXPECT_FALSE(alone.error().connection_lost);
    // The fault lies in the parameter, so the error must not look like a database that is out of
    // reach.
    EXPECT_FALSE(pg::is_unavailable(alone.error()));
    // The connection goes on; nothing was stored.
    auto rows = ok(runner_.run(conn->query("SELECT count(*) FROM named")));
    EXPECT_EQ(ok(rows[0].get<std::int64_t>(0)), 0);
}

// Answers far larger than one read of the socket (and a small one between
// them) arrive whole and in order, however the packets fall.
TEST_F(PgTest, LongAnswersOfAPipelineArriveWholeAndInOrder) {
    auto conn = ok(runner_.run(pg::Connection::open(runner_.executor(), test_support::database_uri(database_))));
    // The row lengths vary with n % 97, so row ends fall at shifting places in the data: n = 100
    // gives three letters, and n = 97 gives an empty text.
    const std::string rows_sql = "SELECT n, repeat('x', n % 97) FROM generate_series(1, $1::int) AS n ORDER BY n";
    const std::string wide_sql = "SELECT repeat('y', $1::int)";
    // Repeated because the way the data splits into packets differs from run to run.
    for (int attempt = 0; attempt < 3; ++attempt) {
        pg::Pipeline pipeline;
        pipeline.add(rows_sql, {20000});
        pipeline.add("SELECT 7", {});
        pipeline.add(wide_sql, {3'000'000});
        pipeline.add(rows_sql, {5000});
        auto answers = runner_.run([](pg::Connection& conn, const pg::Pipeline& p) {
            return conn.run(p);
        }(*conn, pipeline));
        ASSERT_EQ(answers.size(), 4u);
        // Answers 0 and 3 come from the same statement with different parameters, on either side
        // of the short and the wide answer. Their row counts, 20000 and 5000, show that they were
        // not swapped.
        for (std::size_t i : {0u, 3u}) {
            const auto& rows = ok(answers[i]);
            const std::int32_t expected = i == 0 ? 20000 : 5000;
            ASSERT_EQ(rows.size(), static_cast<std::size_t>(expected));
            std::int64_t sum = 0;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const auto n = ok(rows[r].get<std::int32_t>(0));
                ASSERT_EQ(n, static_cast<std::int32_t>(r + 1));
                ASSERT_EQ(ok(rows[r].get<std::string>(1)), std::string(n % 97, 'x'));
                sum += n;
            }
            // The sum of 1 to n: for 20000 rows it is 20000 * 20001 / 2 = 200010000.
            EXPECT_EQ(sum, std::int64_t{expected} * (expected + 1) / 2);
        }
        EXPECT_EQ(ok(ok(answers[1])[0].get<std::int32_t>(0)), 7);
        EXPECT_EQ(ok(ok(answers[2])[0].get<std::string>(0)), std::string(3'000'000, 'y'));
    }
    EXPECT_FALSE(conn->is_broken());
}

// --- broken connections ------------------------------------------------------------

std::int64_t backend_pid(Runner& runner, PoolHandle pool) {
    // Runs through the pool, so the pid is that of whichever connection the pool lends. With a
    // pool of one it identifies the pooled connection.
    auto rows = ok(runner.run(pool->query("SELECT pg_backend_pid()::bigint")));
    return ok(rows[0].get<std::int64_t>(0));
}

void wait_until_gone(std::int64_t pid) {
    // Ending a backend takes a moment after the request, so this polls: 500 tries with 10 ms
    // between them, about five seconds, before it gives up with an exception.
    for (int i = 0; i < 500; ++i) {
        auto rows = test_support::sql("postgres", fmt::format("SELECT count(*) FROM pg_stat_activity WHERE pid = {}", pid));
        if (rows[0][0] == "0") return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("backend did not end");
}

TEST_F(PgTest, ABrokenConnectionIsReplaced) {
    auto pool = open_pool(1);
    // Killed while in use: the statement fails as a lost connection.
    const auto first = backend_pid(runner_, pool);
    // The backend ends itself while it runs the statement, so the caller sees the loss in the
    // answer: 57P01 is the server's notice that an administrator ended the session.
    auto killed = query(pool, "SELECT pg_terminate_backend(pg_backend_pid())");
    ASSERT_FALSE(killed);
    EXPECT_TRUE(killed.error().connection_lost);
    EXPECT_EQ(killed.error().sqlstate, "57P01");
    wait_until_gone(first);
    const auto second = backend_pid(runner_, pool);
    EXPECT_NE(second, first);

    // Killed while idle in the pool: found dead on acquire, never handed out.
    test_support::sql("postgres", fmt::format("SELECT pg_terminate_backend({})", second));
    // Without this wait the next statement could reach the old backend before it has ended, and
    // the test would depend on timing.
    wait_until_gone(second);
    const auto third = backend_pid(runner_, pool);
    EXPECT_NE(third, second);
}

TEST_F(PgTest, OpenFailsWithoutRevealingThePassword) {
    const std::string secret = "Secr3t-pw";
    const std::string host = test_support::pg_host();
    struct Case {
        std::string uri;
        std::string expected;  // part of the message
    };
    // The failures come from successive stages: a bad percent escape, an unknown option and a
    // keyword without a value fail while parsing; then a port that is no number, a port where
    // nothing listens, and a running server that rejects the password. The password is in all six
    // strings and must be in none of the messages.
    const std::vector<Case> cases = {
        {"postgres://postgres:" + secret + "%zz@" + host + "/x", "invalid database connection URI"},
        {"postgres://postgres:" + secret + "@" + host + "/x?no_such_option=1", "invalid database connection URI"},
        {"host=" + host + " password=" + secret + " port", "invalid database connection URI"},
        {"postgres://postgres:" + secret + "@" + host + ":abc/x", "port"},
        {"postgres://postgres:" + secret + "@127.0.0.1:1/x", "Connection refused"},
        {"postgres://postgres:" + secret + "@" + host + ":" + test_support::pg_port() + "/postgres",
         "password authentication failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto r = runner_.run(pg::Pool::open(runner_.executor(), c.uri));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.expected), std::string::npos) << r.error().message;
        EXPECT_EQ(r.error().message.find(secret), std::string::npos) << r.error().message;
        // The message must fit on one line, although libpq's own messages usually end in a line
        // break.
        EXPECT_EQ(r.error().message.find('\n'), std::string::npos) << r.error().message;
    }
}

// --- time limits -------------------------------------------------------------------

TEST_F(PgTest, TheServersStatementLimitIsSetAtConnectBesideTheCallersOptions) {
    struct Case {
        const char* what;
        std::string uri_suffix;
        const char* pgoptions;  // environment, nullptr for unset
        std::chrono::milliseconds limit;
        std::vector<std::string> expected;  // statement_timeout, work_mem
    };
    // The limit must be added to options given elsewhere, not replace them, so work_mem serves as
    // a marker: 5MB from the URI, 6MB from the environment, 4MB as the server's default. The URI's
    // value decodes to "-c work_mem=5MB". The server prints a time in the largest unit that fits
    // evenly, hence 2s but 1500ms, and 0 means no limit.
    const std::vector<Case> cases = {
        {"limit alone", "", nullptr, 250ms, {"250ms", "4MB"}},
        {"beside the URI's options", "?options=-c%20work_mem%3D5MB", nullptr, 1500ms, {"1500ms", "5MB"}},
        {"beside PGOPTIONS", "", "-c work_mem=6MB", 2s, {"2s", "6MB"}},
        {"no limit", "?options=-c%20work_mem%3D5MB", nullptr, 0ms, {"0", "5MB"}},
    };
    const char* before = std::getenv("PGOPTIONS");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pgoptions) {
            ::setenv("PGOPTIONS", c.pgoptions, 1);
        } else {
            ::unsetenv("PGOPTIONS");
        }
        auto options = sized(1);
        options.limits.statement = c.limit;
        auto pool = open_pool(options, c.uri_suffix);
        auto rows = ok(query(pool, "SELECT current_setting('statement_timeout'), current_setting('work_mem')"));
        EXPECT_EQ((std::vector<std::string>{ok(rows[0].get<std::string>(0)), ok(rows[0].get<std::string>(1))}),
                  c.expected);
    }
    // The environment belongs to the whole process, so the earlier value is put back for the tests
    // that follow.
    if (saved) {
        ::setenv("PGOPTIONS", saved->c_str(), 1);
    } else {
        ::unsetenv("PGOPTIONS");
    }
}

// A statement kept waiting by another session's lock, or running too long, is
// ended by the server at the limit; the connection itself stays in the pool.
TEST_F(PgTest, AStatementPastTheServersLimitFailsAndTheConnectionIsKept) {
    auto options = sized(1);
    options.limits.statement = 200ms;
    auto pool = open_pool(options);
    ok(query(pool, "CREATE TABLE guarded (id int)"));
    const auto pid = backend_pid(runner_, pool);

    auto log = runner_.run([](PoolHandle pool, std::string uri) -> asio::awaitable<std::vector<std::string>> {
        // A connection of its own, outside the pool, because the pool's single one is needed for
        // the statements that are to wait.
        auto locker = ok(co_await pg::Connection::open(co_await asio::this_coro::executor, uri));
        ok(co_await locker->query("BEGIN"));
        // This lock mode conflicts even with a plain SELECT, so both the count and the insert
        // below are kept waiting.
        ok(co_await locker->query("LOCK TABLE guarded IN ACCESS EXCLUSIVE MODE"));
        std::vector<std::string> log;
        for (std::string_view sql : {"SELECT count(*) FROM guarded", "INSERT INTO guarded VALUES (1)",
                                     "SELECT pg_sleep(30)"}) {
            auto r = co_await pool->query(sql);
            log.push_back(r ? "ok" : fmt::format("{} {} lost={}", r.error().sqlstate, r.error().message,
                                                 r.error().connection_lost));
        }
        // Releases the lock, without which the count after the coroutine would run into the limit
        // as well.
        ok(co_await locker->query("ROLLBACK"));
        co_return log;
    }(pool, test_support::database_uri(database_)));
    const std::string timed_out = "57014 canceling statement due to statement timeout lost=false";
    EXPECT_EQ(log, (std::vector<std::string>{timed_out, timed_out, timed_out}));

    EXPECT_EQ(count(pool, "SELECT count(*) FROM guarded"), 0);
    // The same backend as before the three timeouts: the connection was kept and not quietly
    // replaced.
    EXPECT_EQ(backend_pid(runner_, pool), pid);
}

// The client's own limit, for a server that does not answer at all: the
// statement fails, the connection is dropped (its session ends) and the next
// statement gets a fresh one.
TEST_F(PgTest, AServerThatDoesNotAnswerIsGivenUpAndItsConnectionReplaced) {
    auto options = sized(1);
    options.limits.answer = 300ms;
    auto pool = open_pool(options);
    const auto pid = backend_pid(runner_, pool);
    // SIGSTOP freezes the backend, so its socket stays open but nothing answers. Sending it needs
    // the right to signal that process, and where that is refused the test is skipped.
    if (::kill(static_cast<pid_t>(pid), SIGSTOP) != 0) GTEST_SKIP() << "cannot stop the server process";
    // Wakes the backend again when the test ends, also when a failed assertion returns early;
    // otherwise a frozen process would stay behind.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{static_cast<pid_t>(pid)};

    auto silent = query(pool, "SELECT 1");
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message, "the database did not answer within 300 ms");
    EXPECT_TRUE(silent.error().connection_lost);

    ::kill(resume.pid, SIGCONT);
    // The backend can notice that its client has gone only after SIGCONT has let it run again, so
    // the wait has to follow the signal.
    wait_until_gone(pid);
    const auto next = backend_pid(runner_, pool);
    EXPECT_NE(next, pid);
    EXPECT_EQ(count(pool, "SELECT 7::bigint"), 7);
}

TEST_F(PgTest, AWaitForAFreeConnectionEndsAtItsLimit) {
    auto options = sized(1);
    options.acquire_timeout = 200ms;
    auto pool = open_pool(options);
    auto log = runner_.run([](PoolHandle pool) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> log;
        auto pid_of = [](pg::Lease& lease) -> asio::awaitable<std::int64_t> {
            auto rows = ok(co_await lease->query("SELECT pg_backend_pid()::bigint"));
            co_return ok(rows[0].get<std::int64_t>(0));
        };
        std::int64_t held_pid = 0;
        {
            auto held = ok(co_await pool->acquire());
            held_pid = co_await pid_of(held);
            // The lease above is held by this same coroutine, so no one can give the connection
            // back while it waits and the limit must end the wait.
            auto waited = co_await pool->acquire();
            log.push_back(waited ? "leased" : fmt::format("{} lost={}", waited.error().message, waited.error().connection_lost));
            auto through_pool = co_await pool->query("SELECT 1");
            log.push_back(through_pool ? "ok" : through_pool.error().message);
            // The transaction needs a connection before its body can start, so it fails with the
            // same message as the other two.
            auto in_transaction = co_await pg::transaction<Unit>(*pool, [](pg::Connection&) -> asio::awaitable<Result<Unit>> {
                co_return Unit{};
            });
            log.push_back(in_transaction ? "ok" : in_transaction.error().message);
        }
        // The connection given back serves the next caller, not a waiter that gave up.
        auto again = ok(co_await pool->acquire());
        // The pid is unchanged, so the timeouts neither closed the connection nor left a stale
        // waiter that would have taken it.
        log.push_back(co_await pid_of(again) == held_pid ? "same connection" : "another connection");
        co_return log;
    }(pool));
    const std::string none_free = "no database connection free within 200 ms";
    EXPECT_EQ(log, (std::vector<std::string>{none_free + " lost=false", none_free, none_free, "same connection"}));
}

TEST_F(PgTest, AConnectionAttemptWithoutAnAnswerEndsAtItsLimit) {
    // A listener that takes connections and never says a word.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes incoming connections up to the backlog without an accept(), so the
    // client connects and then waits in vain for the server's first reply.
    ASSERT_EQ(::listen(listener, 16), 0);
    // The port was left at 0 in bind(), which lets the kernel choose a free one; this reads back
    // which it chose.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string secret = "Silent-pw";
    const std::string uri = fmt::format("postgres://postgres:{}@127.0.0.1:{}/x", secret, ntohs(addr.sin_port));

    pg::PoolOptions options;
    options.limits.connect = 200ms;
    auto direct = runner_.run(pg::Connection::open(runner_.executor(), uri, options.limits));
    auto pooled = runner_.run(pg::Pool::open(runner_.executor(), uri, options));
    ::close(listener);
    // A null pointer stands for an attempt that succeeded against expectation. The ASSERT stops
    // there, before the pointer is used.
    for (const pg::Error* e : {direct ? nullptr : &direct.error(), pooled ? nullptr : &pooled.error()}) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->message, "no connection to the database within 200 ms");
        EXPECT_TRUE(e->connection_lost);
    }
}

// --- server restart ----------------------------------------------------------------

// A throw-away cluster of our own, so that restarting it disturbs nobody.
class ScratchCluster {
public:
    // Each early return leaves started_ false, which the test takes as a reason to skip: no
    // script, no directory, no free port or a failed start.
    ScratchCluster() {
        if (!std::filesystem::exists(TOLVANE_PG_CLUSTER_SCRIPT)) return;
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // created.
        char dir_template[] = "/tmp/pg-restart-XXXXXX";
        if (!::mkdtemp(dir_template)) return;
        dir_ = dir_template;
        // mkdtemp creates the directory for its owner alone; 0755 lets other accounts enter and
        // read it too.
        std::filesystem::permissions(dir_, std::filesystem::perms(0755));
        port_ = free_port();
        if (port_ != 0) started_ = start();
    }
    ~ScratchCluster() {
        // Depends on the directory and not on started_, so a start that failed half way is stopped
        // and cleaned up as well. The server is stopped before its data directory is removed.
        if (!dir_.empty()) {
            stop();
            std::filesystem::remove_all(dir_);
        }
    }
    bool started() const { return started_; }
    // Port and password stay the same for the life of the object, so a pool opened before a
    // restart can connect again with the URI it was given.
    std::string uri() const { return fmt::format("postgres://postgres:{}@127.0.0.1:{}/postgres", password, port_); }

    bool start() { return script(fmt::format("start '{}/data' {} '{}'", dir_, port_, password)); }
    void stop() { script(fmt::format("stop '{}/data'", dir_)); }

private:
    static constexpr const char* password = "scratch-pw";

    static bool script(const std::string& args) {
        // True only when the script exits with 0. Its output is discarded, so a failed start shows
        // up as a skipped test without details.
        return std::system(fmt::format("bash '{}' {} >/dev/null 2>&1", TOLVANE_PG_CLUSTER_SCRIPT, args).c_str()) == 0;
    }

    static int free_port() {
        // Below the kernel's ephemeral range (32768 and up): a client socket of a
        // concurrent test never holds the port the cluster is to bind.
        for (int port = 27000 + ::getpid() % 500; port < 28000; ++port) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A successful bind shows that the port is free on the loopback address; the socket is
            // closed right after, so that the cluster can take the port.
            const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);
            if (free) return port;
        }
        return 0;
    }

    std::string dir_;
    int port_ = 0;
    bool started_ = false;
};

asio::awaitable<std::int64_t> sum_in_parallel(PoolHandle pool) {
    std::int64_t sum = 0;
    {
        // Two leases at once, so that both pooled connections are in play.
        auto a = ok(co_await pool->acquire());
        // Asked for while the first lease is still held, so the pool must allow at least two
        // connections or this would wait for itself. Both leases end with the block, before the
        // transaction asks for one.
        auto b = ok(co_await pool->acquire());
        auto x = ok(co_await a->query("SELECT $1::bigint + 1", std::int64_t{1}));
        auto y = ok(co_await b->query("SELECT $1::bigint + 1", std::int64_t{2}));
        sum = ok(x[0].get<std::int64_t>(0)) + ok(y[0].get<std::int64_t>(0));
    }
    auto t = ok(co_await pg::transaction<std::int64_t>(*pool, [](pg::Connection& c) -> asio::awaitable<Result<std::int64_t>> {
        auto r = ok(co_await c.query("SELECT 10::bigint"));
        co_return r[0].get<std::int64_t>(0);
    }));
    // The leases give 2 and 3, the transaction gives 10, together the 15 that the restart test
    // expects.
    co_return sum + t;
}

TEST(PgRestart, ThePoolSurvivesAServerRestart) {
    ScratchCluster cluster;
    if (!cluster.started()) GTEST_SKIP() << "cannot start a scratch cluster with " TOLVANE_PG_CLUSTER_SCRIPT;
    Runner runner;
    auto pool = ok(runner.run(pg::Pool::open(runner.executor(), cluster.uri(), sized(2))));
    // Leaves two connections in the pool. One is leased on the next lines, so the restart meets
    // one connection in use and one idle.
    EXPECT_EQ(runner.run(sum_in_parallel(pool), 2), 15);
    // A lease held across the restart sees its connection lost.
    auto held = ok(runner.run(pool->acquire()));

    cluster.stop();
    ASSERT_TRUE(cluster.start());
    // The idle connection died with the old server: it is replaced, not used.
    EXPECT_EQ(ok(ok(runner.run(pool->query("SELECT 42::bigint")))[0].get<std::int64_t>(0)), 42);
    auto stale = runner.run(held->query("SELECT 1"));
    ASSERT_FALSE(stale);
    EXPECT_TRUE(stale.error().connection_lost);
    EXPECT_TRUE(held->is_broken());
    // The assignment ends the old lease and with it the broken connection's claim on one of the
    // pool's two places, which sum_in_parallel needs again below.
    held = pg::Lease();  // dropped, not pooled

    // While the server is down, statements fail at once instead of hanging.
    cluster.stop();
    // The server was stopped after the statement that answered 42, so whatever the pool tries, an
    // existing connection or a new one, must fail and be reported as lost.
    auto down = runner.run(pool->query("SELECT 1"));
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().connection_lost);
    ASSERT_TRUE(cluster.start());

    // Several rounds, so that the pool is seen both to build its two connections anew and to go on
    // using them afterwards.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(runner.run(sum_in_parallel(pool), 2), 15);
    }
}

}  // namespace
