// Laps per second and latency of "ui.lap_update" for a race of 8 drivers,
// posted one after another and by 8 concurrent posters, against a throw-away
// database on the PostgreSQL server named by the PG* environment variables.
// A pass through a counting proxy gives the database round trips per lap
// (one per Sync or simple Query message the client sends).
//
//   intake_bench [laps per driver, default 60]
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "src/api/data_interface/post.h"
#include "src/database.h"
#include "platform/socketio/socketio.h"
#include "db/src/schema/sync.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace di = tolvane_backend::api::data_interface;

// The database settings as the server reads them (PG* variables).
const tolvane_backend::DatabaseSettings& settings() {
    // Read from the environment once, at the first call; later calls, also from the context's
    // threads, get the same object.
    static const auto s = tolvane_backend::DatabaseSettings::from_environment();
    return s;
}

// Plain connections only: the counting proxy reads the protocol as it passes.
std::string uri(std::string_view host, std::string_view port, std::string_view database) {
    // Changes a copy, so only host, port and database differ and the other settings stay as the
    // server reads them.
    auto s = settings();
    s.host = host;
    s.port = port;
    s.database = std::string(database);
    return tolvane_backend::database_url(s) + "?sslmode=disable&gssencmode=disable";
}

// Runs one command over its own connection to the "postgres" database, since a database cannot be
// dropped by a session that is connected to it. Only a command without result rows counts as
// success.
void admin(const std::string& sql) {
    PGconn* conn = PQconnectdb(uri(settings().host, settings().port, "postgres").c_str());
    if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn));
    PGresult* r = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    // Copied before PQclear, which frees the result and the message with it.
    std::string error = PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(conn);
    if (!ok) throw std::runtime_error(error);
}

// Forwards connections to the server and counts the client's Sync and Query
// messages: each one is a round trip. TCP_NODELAY on both sides.
class CountingProxy {
public:
    // Port 0 lets the system pick a free port, which port() then reads back. Connections are taken
    // only while some thread runs `ctx`.
    explicit CountingProxy(asio::io_context& ctx) : acceptor_(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(ctx, accept(), asio::detached);
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // A total over all connections since the start; callers take the difference of two readings.
    std::uint64_t round_trips() const { return round_trips_.load(); }

private:
    // Makes the server connection for each client before it accepts the next, then leaves the pair
    // to two coroutines, one per direction.
    asio::awaitable<void> accept() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket client = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            auto ex = client.get_executor();
            tcp::socket server(ex);
            tcp::resolver resolver(ex);
            auto endpoints = co_await resolver.async_resolve(settings().host, settings().port,
                                                             asio::use_awaitable);
            co_await asio::async_connect(server, endpoints, asio::use_awaitable);
            // Without this, Nagle's algorithm holds each small protocol message
            // until the peer's delayed ACK: tens of milliseconds per round trip.
            client.set_option(tcp::no_delay(true));
            server.set_option(tcp::no_delay(true));
            // Both directions use both sockets, so they are shared and live until the second
            // coroutine is done.
            auto shared_client = std::make_shared<tcp::socket>(std::move(client));
            auto shared_server = std::make_shared<tcp::socket>(std::move(server));
            asio::co_spawn(ex, client_to_server(shared_client, shared_server), asio::detached);
            asio::co_spawn(ex, server_to_client(shared_server, shared_client), asio::detached);
        }
    }

    // Reads whole messages: the untyped start-up message first, then type byte and length.
    asio::awaitable<void> client_to_server(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
        boost::system::error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        bool started = false;
        std::vector<char> buf;
        for (;;) {
            std::array<unsigned char, 5> head{};
            const std::size_t head_size = started ? 5 : 4;
            co_await asio::async_read(*from, asio::buffer(head.data(), head_size), token);
            if (ec) break;
            const unsigned char* len_bytes = started ? head.data() + 1 : head.data();
            const std::uint32_t len = (std::uint32_t(len_bytes[0]) << 24) | (std::uint32_t(len_bytes[1]) << 16) |
                                      (std::uint32_t(len_bytes[2]) << 8) | std::uint32_t(len_bytes[3]);
            buf.assign(head.begin(), head.begin() + head_size);
            // The length counts its own 4 bytes but not the type byte. For a Sync, 5 + 4 - 4 = 5
            // bytes with no body to read; for the start-up message the total is just the length.
            buf.resize(head_size + len - 4);
            co_await asio::async_read(*from, asio::buffer(buf.data() + head_size, len - 4), token);
            if (ec) break;
            if (!started) {
                started = true;  // no SSL or GSS request: the URI disables both
            } else if (head[0] == 'S' || head[0] == 'Q') {
                // Counted before the message is forwarded, so the total already includes it when
                // the answer reaches the client.
                ++round_trips_;
            }
            co_await asio::async_write(*to, asio::buffer(buf), token);
            if (ec) break;
        }
        // Closing the far socket also ends the other direction, whose pending read on it fails.
        to->close(ec);
    }

    // Answers are copied as they come, without looking for message borders, because only the
    // client's messages are counted.
    static asio::awaitable<void> server_to_client(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
        boost::system::error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        std::array<char, 16384> buf;
        for (;;) {
            std::size_t n = co_await from->async_read_some(asio::buffer(buf), token);
            if (ec) break;
            co_await asio::async_write(*to, asio::buffer(buf.data(), n), token);
            if (ec) break;
        }
        to->close(ec);
    }

    tcp::acceptor acceptor_;
    // Atomic, because the proxy and the posters run on different threads of the context.
    std::atomic<std::uint64_t> round_trips_{0};
};

struct Lap {
    std::int16_t driver;
    std::int16_t car;
    std::int16_t number;
    std::int32_t sectors[3];
};

// A race: every driver's laps in order; times vary around 10 s per sector.
std::vector<std::vector<Lap>> race(std::int16_t first_driver, int laps, unsigned seed) {
    // A fixed seed gives the same lap times on each run with the same standard library, so runs
    // can be compared.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 150.0);
    std::vector<std::vector<Lap>> out;
    for (std::int16_t d = 0; d < 8; ++d) {
        auto& mine = out.emplace_back();
        // The mean sector time in milliseconds: 9800 for the first driver, 9800 + 60 * 7 = 10220
        // for the last. The noise of 150 is larger than the step between neighbours, so their laps
        // overlap.
        const double skill = 9800 + 60 * d;
        for (int n = 1; n <= laps; ++n) {
            // The car follows from the driver: first_driver 11 and d = 2 give driver 13 with car
            // 113. Races whose first drivers are at least 8 apart share neither drivers nor cars.
            Lap lap{static_cast<std::int16_t>(first_driver + d), static_cast<std::int16_t>(100 + first_driver + d),
                    static_cast<std::int16_t>(n), {}};
            for (auto& s : lap.sectors) s = static_cast<std::int32_t>(skill + noise(rng));
            mine.push_back(lap);
        }
    }
    return out;
}

// Goes through JSON text and read_wrapper, so the bench posts what the intake's own reader makes
// of a message. A message that it refuses ends the bench with an exception.
di::Wrapper message(const nlohmann::ordered_json& json) {
    auto read = di::read_wrapper(json.dump());
    if (!read) throw std::runtime_error(read.error().message);
    return std::move(*read);
}

di::Wrapper lap_message(const Lap& lap) {
    // The lap time is the sum of its sectors, so the two always agree. The speed is the same for
    // every car, which keeps all laps in one speed class.
    nlohmann::ordered_json data{
        {"driver_data", {{"id", lap.driver}, {"name", fmt::format("Driver {}", lap.driver)}, {"start_no", lap.driver}}},
        {"car_data", {{"id", lap.car}, {"name", fmt::format("Car [{}]", lap.car)}, {"speed", 8}}},
        {"lap", lap.number},
        {"laptime_raw", lap.sectors[0] + lap.sectors[1] + lap.sectors[2]},
        {"sector_1_raw", lap.sectors[0]},
        {"sector_2_raw", lap.sectors[1]},
        {"sector_3_raw", lap.sectors[2]}};
    return message({{"time", 1}, {"event_type", "ui.lap_update"}, {"event_data", data}});
}

// The id serves as the message time too. Track 1 is the row that prepare() inserts.
di::Wrapper start_message(std::int64_t event_id) {
    return message({{"time", event_id},
                    {"event_type", "event.start"},
                    {"event_data", {{"type", "race"}, {"track", {{"id", 1}, {"name", "Home"}}}, {"event_id", event_id}}}});
}

// One latency per lap, and the wall time of the whole run. With concurrent posters the latencies
// add up to more than the wall time, so neither can be worked out from the other.
struct Figures {
    std::vector<double> latencies_ms;
    double seconds = 0;
};

// Posts the laps in order, each only after the one before is answered. State and laps are the
// coroutine's own copies; the latencies, proxy and round_trips belong to the caller, who must keep
// them until the coroutine is done.
asio::awaitable<void> poster(tolvane_backend::AppState state, std::vector<Lap> laps, std::vector<double>& latencies,
                             CountingProxy* proxy, std::vector<std::uint64_t>* round_trips) {
    for (const auto& lap : laps) {
        // Built before the clock starts, so making and parsing the JSON is not part of the
        // latency.
        auto wrapper = lap_message(lap);
        const auto before = proxy ? proxy->round_trips() : 0;
        const auto t0 = Clock::now();
        co_await di::post(state, std::move(wrapper));
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // The difference belongs to this lap only while nobody else posts through the proxy. A
        // caller that passes round_trips must pass a proxy as well.
        if (round_trips) round_trips->push_back(proxy->round_trips() - before);
    }
}

// Sorts its own copy, so the caller's order stays. `v` must not be empty.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    // For 480 values, p = 0.5 takes index 240 and p = 0.99 index 475 (475.2 cut down). The bound
    // keeps p = 1 on the last value.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Runs the intake inside this process: a context with four threads, a database pool, directly or
// through the proxy, and the state that di::post works on. The public methods block the calling
// thread until the context's threads have done the work.
class Bench {
public:
    Bench(std::string database, bool counted) {
        // Must come before the threads: without a work guard, run() returns at once when the
        // context has nothing to do yet.
        work_.emplace(ctx_.get_executor());
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ctx_.run(); });
        std::string port = settings().port;
        if (counted) {
            proxy_.emplace(ctx_);
            // With counting on, the pool connects to the proxy, which itself connects to the real
            // host and port from settings().
            port = std::to_string(proxy_->port());
        }
        const std::string host = counted ? "127.0.0.1" : settings().host;
        // Waiting on the future works only because the four threads already run the context; this
        // thread does not.
        auto pool = asio::co_spawn(ctx_, platform::pg::Pool::open(ctx_.get_executor(), uri(host, port, database)),
                                   asio::use_future)
                        .get();
        if (!pool) throw std::runtime_error(pool.error().message);
        auto layer = platform::socketio::create(ctx_.get_executor());
        // Starts out with event 0, marked "ended"; start_event() posts the real one before any
        // laps.
        state_.emplace(std::int16_t{1}, tolvane_db::entity::events::Model{0, "", "", 1, std::nullopt, std::nullopt},
                       tolvane_backend::shared_types::CompactEventState{0, "ended"}, *pool,
                       tolvane_backend::socketio::SocketInterface{layer.io});
    }
    // The state goes first, while the threads still run. stop() is needed besides dropping the
    // guard, since the proxy's pending accept would keep run() going. The threads are joined
    // before the members they use are destroyed.
    ~Bench() {
        state_.reset();
        work_.reset();
        ctx_.stop();
        for (auto& t : threads_) t.join();
    }

    void start_event(std::int64_t id) {
        // get() waits for the answer, so laps posted afterwards find the event started, and it
        // rethrows what the post threw.
        asio::co_spawn(ctx_, di::post(*state_, start_message(id)), asio::use_future).get();
    }

    // Each driver's laps by its own poster, `concurrent` of them at once (1: one after another).
    Figures run(const std::vector<std::vector<Lap>>& drivers, bool concurrent,
                std::vector<std::uint64_t>* round_trips = nullptr) {
        Figures f;
        // One list per driver, so concurrent posters never write to the same vector. The outer
        // vector has its full size from the start, which keeps their references valid.
        std::vector<std::vector<double>> latencies(drivers.size());
        const auto t0 = Clock::now();
        if (concurrent) {
            std::vector<std::future<void>> done;
            for (std::size_t d = 0; d < drivers.size(); ++d) {
                // No round trips are counted here: with several posters at once, a difference of
                // the total could not be tied to one lap.
                done.push_back(asio::co_spawn(ctx_, poster(*state_, drivers[d], latencies[d], nullptr, nullptr),
                                              asio::use_future));
            }
            // Waits for the posters in turn; they all write into `latencies`, which must outlive
            // them.
            for (auto& d : done) d.get();
        } else {
            // Lap by lap, driver after driver, as a race reports them.
            std::vector<Lap> order;
            // The first driver's lap count stands for all, so every driver needs as many laps, as
            // race() gives them. The order is lap 1 of all drivers, then lap 2; main relies on it
            // to pick out the first laps.
            for (std::size_t n = 0; n < drivers[0].size(); ++n) {
                for (const auto& d : drivers) order.push_back(d[n]);
            }
            // The single poster puts all latencies in the first list; the others stay empty and
            // add nothing to the merge below.
            asio::co_spawn(ctx_, poster(*state_, order, latencies[0], proxy_ ? &*proxy_ : nullptr, round_trips),
                           asio::use_future)
                .get();
        }
        f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        for (auto& l : latencies) f.latencies_ms.insert(f.latencies_ms.end(), l.begin(), l.end());
        return f;
    }

private:
    // Declared first and so destroyed last: the proxy, the pool and the state all use this
    // context.
    asio::io_context ctx_;
    // Optional, so that the destructor can let go of the guard by hand.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::optional<CountingProxy> proxy_;
    // Optional, because it can be built only once the pool is open, and so that the destructor can
    // drop it before the threads stop.
    std::optional<tolvane_backend::AppState> state_;
};

// The schema and the one track.
void prepare(const std::string& database) {
    // A context of its own, run by this thread alone, so the set-up is over before a Bench exists.
    asio::io_context ctx;
    // The coroutine returns the first error's text, or an empty string when every step worked.
    auto done = asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<std::string> {
            auto pool = co_await platform::pg::Pool::open(
                ctx.get_executor(), uri(settings().host, settings().port, database));
            if (!pool) co_return pool.error().message;
            auto schema = co_await tolvane_db::sync_schema(**pool, "tolvane_db::*");
            if (!schema) co_return schema.error().message;
            // Only after the schema sync, which the tracks table comes from. The start messages
            // name this track.
            auto seed = co_await (*pool)->query("INSERT INTO tracks (id, name, sectors) VALUES (1, 'Home', 3)");
            if (!seed) co_return seed.error().message;
            co_return std::string();
        },
        asio::use_future);
    // Must come before done.get(): no other thread runs this context, so the future would never be
    // ready.
    ctx.run();
    if (auto error = done.get(); !error.empty()) throw std::runtime_error(error);
}

// The rate is laps over wall time, not the inverse of the latency: 480 laps in 2 s are 240 laps/s,
// however many posters shared them.
void print(const char* mode, const Figures& f) {
    fmt::print("{:<28} {:>6} laps {:>9.1f} laps/s   median {:>6.2f} ms   p99 {:>6.2f} ms\n", mode,
               f.latencies_ms.size(), static_cast<double>(f.latencies_ms.size()) / f.seconds,
               percentile(f.latencies_ms, 0.5), percentile(f.latencies_ms, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    const int laps = argc > 1 ? std::atoi(argv[1]) : 60;
    // The process id keeps runs at the same time on one server apart.
    const std::string database = fmt::format("intake_bench_{}", ::getpid());
    // Outside the try block: if the database cannot be created, there is nothing to drop.
    admin(fmt::format("CREATE DATABASE \"{}\"", database));
    int status = 0;
    try {
        prepare(database);
        fmt::print("race of 8 drivers, {} laps each, one track, one speed class; {} hardware threads\n", laps,
                   std::thread::hardware_concurrency());

        // Round trips, counted on the wire, laps posted one after another.
        {
            // Lives only in this block, so its pool, proxy and threads are gone before the timed
            // runs begin.
            Bench counted(database, true);
            counted.start_event(1'700'000'000'000);
            std::vector<std::uint64_t> trips;
            // The timings are dropped, as the detour through the proxy would distort them; only
            // `trips` is used.
            counted.run(race(1, laps, 1), false, &trips);
            // The laps are posted lap by lap, so the first 8 entries are lap 1 of the 8 drivers.
            // With 60 laps each, 480 entries split into 8 and 472.
            std::vector<double> first(trips.begin(), trips.begin() + 8);
            std::vector<double> later(trips.begin() + 8, trips.end());
            auto mean = [](const std::vector<double>& v) {
                double s = 0;
                for (double x : v) s += x;
                return s / static_cast<double>(v.size());
            };
            fmt::print("round trips per lap: first lap of a new driver and car {:.1f} (min {}, max {}); "
                       "later laps mean {:.2f}, min {}, median {}, max {}\n",
                       mean(first), *std::min_element(first.begin(), first.end()),
                       *std::max_element(first.begin(), first.end()), mean(later),
                       *std::min_element(later.begin(), later.end()), percentile(later, 0.5),
                       *std::max_element(later.begin(), later.end()));
        }

        // Connects without the proxy. The warm-up and both timed races share this Bench and its
        // open pool.
        Bench bench(database, false);
        // Warm-up: the pool opens its connections and prepares its statements.
        bench.start_event(1'700'000'050'000);
        // Drivers 31 to 38 appear in no other race, so the timed ones still begin with new drivers
        // and cars. The 8 * 5 = 40 laps are posted concurrently and their figures dropped.
        bench.run(race(31, 5, 4), true);
        bench.start_event(1'700'000'100'000);
        print("sequential", bench.run(race(11, laps, 2), false));
        bench.start_event(1'700'000'200'000);
        // Drivers 21 to 28, again new, in an event of their own, so this race meets the same kind
        // of first laps as the sequential one.
        print("8 concurrent posters", bench.run(race(21, laps, 3), true));
    } catch (const std::exception& e) {
        fmt::print(stderr, "intake_bench: {}\n", e.what());
        status = 1;
    }
    // Reached after a failure too, since the catch only sets the status. Both Benches are
    // destroyed by then, and FORCE ends any session that is still connected.
    admin(fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", database));
    return status;
}
