// A lap whose database connection is cut part of the way through is held and
// handled again: whatever had gone through, the tables and the pushes end as
// in a run without the cut.
#include "tests/intake/fixture.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "platform/common/percent_encode.h"
#include "tests/support/cut_proxy.h"
#include "tests/support/test_db.h"

namespace intake_test {
namespace {

using test_support::CutProxy;
constexpr std::int64_t kEvent = 1773511500000;

class CutConnectionTest : public IntakeTest {
protected:
    // The intake's pool reaches the database through the proxy.
    void through(CutProxy& proxy) {
        namespace pg = platform::pg;
        const std::string uri = fmt::format("postgres://{}:{}@127.0.0.1:{}/{}", platform::percent_encode(test_support::pg_user()),
                                            platform::percent_encode(test_support::pg_password()), proxy.port(),
                                            database_);
        auto pool = run([&]() -> asio::awaitable<pg::Result<pg::PoolHandle>> {
            co_return co_await pg::Pool::open(co_await asio::this_coro::executor, uri);
        });
        ASSERT_TRUE(pool) << pool.error().message;
        state_->db = *pool;
        renew_intake();
    }

    // A fresh race: every table emptied, the track and the season back.
    void reset() {
        sql("TRUNCATE best_records, laps, driver_car, event_state_history, events, drivers, cars");
        send(event_start(kEvent));
    }

    Rows tables() {
        Rows all;
        for (const char* table : {"cars", "drivers", "events", "driver_car", "laps", "best_records"}) {
            for (auto& row : sql(fmt::format("SELECT '{0}', {0}::text FROM {0} ORDER BY 2", table))) all.push_back(row);
        }
        return all;
    }

    struct Run {
        Rows tables;
        std::vector<Push> pushes;
        int round_trips = 0;
        bool cut = false;
    };

    // One driver's lap sets the records; the lap of a new driver with a new
    // car beats some of them, and the first driver's next lap follows it.
    Run race(CutProxy& proxy, int cut_at, CutProxy::Cut how) {
        reset();
        send(lap_update({.driver = 1, .car = 10, .lap = 1}));
        proxy.arm(cut_at, how);
        Run run;
        auto collect = [&](const Outcome& out) {
            run.pushes.insert(run.pushes.end(), out.pushes.begin(), out.pushes.end());
        };
        collect(send(lap_update({.driver = 2, .car = 20, .lap = 1, .laptime = 29500, .sectors = {9000, 10500, 10000}})));
        collect(send(lap_update({.driver = 1, .car = 10, .lap = 2, .laptime = 29800, .sectors = {9500, 10000, 10300}})));
        collect(settle());
        run.round_trips = proxy.round_trips();
        run.cut = proxy.has_cut();
        run.tables = tables();
        return run;
    }
};

TEST_F(CutConnectionTest, ACutAtEachStepOfTheLapRoadEndsAsAnUninterruptedRun) {
    CutProxy proxy(test_support::pg_host() == "localhost" ? "127.0.0.1" : test_support::pg_host(),
                   static_cast<unsigned short>(std::stoi(test_support::pg_port())));
    through(proxy);
    const Run plain = race(proxy, 0, CutProxy::Cut::BeforeSending);
    ASSERT_FALSE(plain.cut);
    // The new driver's lap: the lap road's read (its sector count among it),
    // car, driver, enrolment, driver/car, the lap insert with the start of the
    // best check, and the check's writes.
    constexpr int kSteps = 7;
    ASSERT_GE(plain.round_trips, kSteps + 1);
    std::vector<std::string> names;
    for (const auto& p : plain.pushes) names.push_back(p.event);
    // The new driver's lap beats the track's lap and first sector and sets
    // its own bests of the others; the first driver's next lap betters its own.
    ASSERT_EQ(names, (std::vector<std::string>{"added_driver", "new_lap", "track_best", "track_best",
                                               "driver_event_best", "driver_event_best", "new_lap",
                                               "driver_event_best", "driver_event_best"}));

    for (auto how : {CutProxy::Cut::BeforeSending, CutProxy::Cut::AfterSending}) {
        for (int step = 1; step <= kSteps; ++step) {
            const std::string what =
                fmt::format("cut at round trip {} {}", step, how == CutProxy::Cut::BeforeSending ? "before" : "after");
            const Run cut = race(proxy, step, how);
            EXPECT_TRUE(cut.cut) << what;
            EXPECT_EQ(cut.tables, plain.tables) << what;
            EXPECT_EQ(cut.pushes, plain.pushes) << what;
        }
    }
}

}  // namespace
}  // namespace intake_test
