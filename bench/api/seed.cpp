// The club's database for the read-API benchmark, posted through the intake
// as the race software would post it: 5 tracks, 40 drivers, 60 cars, 200
// events over 3 seasons and 100,000 laps, so the best records are what the
// intake leaves. Among them: the last event, a race of 16 drivers and 600
// laps, and driver 1 with laps in all 3 seasons, with 5 cars, 2,000 laps.
//
//   api_seed sql                 the rows the intake cannot post (track 1, seasons), as SQL
//   api_seed plan                the cases the benchmark reads, as shell assignments
//   api_seed post HOST PORT      every event and lap, over HTTP
//   api_seed current HOST PORT   "event.start" of the race again: it becomes the current event
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;
using Json = nlohmann::ordered_json;

constexpr int kTracks = 5;
constexpr int kDrivers = 40;
constexpr int kCars = 60;
constexpr int kEvents = 200;
constexpr int kLaps = 100'000;
constexpr int kSeasons = 3;
constexpr int kRace = kEvents - 1;  // the last event
constexpr int kRaceDrivers = 16;
constexpr int kRaceLaps = 600;
constexpr int kStatsDriver = 1;
constexpr int kStatsDriverLaps = 2'000;
constexpr int kFieldSize = 8;  // drivers in every other event

// Event ids are the race software's start times: one event every two days from 2023-04-01.
constexpr std::int64_t kFirstEvent = 1'680'307'200'000;
constexpr std::int64_t kDay = 86'400'000;
std::int64_t event_id(int k) { return kFirstEvent + 2 * kDay * k; }
int season_of(int k) { return k * kSeasons / kEvents; }  // 0, 1, 2
int track_of(int k) { return k % kTracks + 1; }

std::string event_type(int k) {
    if (k == kRace) return "race";
    if (k % 7 == 3) return "practice";
    if (k % 5 == 1) return "qualifying";
    return "race";
}

// Speed settings 1 to 15 over the cars, so every category has records.
int speed_of(int car) { return (car - 1) % 15 + 1; }

// The cars a driver drives: driver 1 five, every other driver three (shared).
std::vector<int> garage(int driver) {
    if (driver == kStatsDriver) return {1, 13, 25, 37, 49};
    std::vector<int> cars;
    for (int j = 0; j < 3; ++j) cars.push_back((driver * 3 + j) % kCars + 1);
    return cars;
}

struct Entry {
    int driver;
    int car;
    int laps;
};

struct Event {
    int k;
    std::vector<Entry> entries;
};

bool stats_driver_in(int k) { return k != kRace && k % 6 == 0; }

// n laps spread over `slots` as evenly as can be, the larger shares first.
int share(int n, int slots, int index) { return n / slots + (index < n % slots ? 1 : 0); }

std::vector<Event> plan() {
    int stats_slots = 0;
    int other_slots = 0;
    for (int k = 0; k < kRace; ++k) {
        const bool in = stats_driver_in(k);
        stats_slots += in ? 1 : 0;
        other_slots += in ? kFieldSize - 1 : kFieldSize;
    }
    const int other_laps = kLaps - kRaceLaps - kStatsDriverLaps;
    int stats_index = 0;
    int other_index = 0;
    std::vector<Event> events;
    for (int k = 0; k < kEvents; ++k) {
        Event e{k, {}};
        if (k == kRace) {
            for (int j = 0; j < kRaceDrivers; ++j) {
                const int driver = 2 + j;
                const auto cars = garage(driver);
                e.entries.push_back({driver, cars[0], share(kRaceLaps, kRaceDrivers, j)});
            }
        } else {
            if (stats_driver_in(k)) {
                const auto cars = garage(kStatsDriver);
                const int car = cars[static_cast<std::size_t>(k / 6) % cars.size()];
                e.entries.push_back({kStatsDriver, car, share(kStatsDriverLaps, stats_slots, stats_index++)});
            }
            const int first = (k * 5) % (kDrivers - 1);
            for (int j = 0; e.entries.size() < kFieldSize; ++j) {
                const int driver = 2 + (first + j) % (kDrivers - 1);
                const auto cars = garage(driver);
                const int car = cars[static_cast<std::size_t>(k + driver) % cars.size()];
                e.entries.push_back({driver, car, share(other_laps, other_slots, other_index++)});
            }
        }
        events.push_back(std::move(e));
    }
    return events;
}

Json track_json(int track) {
    return {{"id", track}, {"name", track == 1 ? std::string("Home") : fmt::format("Track {}", track)}};
}

Json start_message(int k) {
    return {{"time", event_id(k)},
            {"event_type", "event.start"},
            {"event_data", {{"type", event_type(k)}, {"track", track_json(track_of(k))}, {"event_id", event_id(k)}}}};
}

struct Lap {
    int driver;
    int car;
    int number;
    std::int32_t sectors[3];
};

// Around 5 to 11 s a lap by track, faster with a higher speed setting and a
// better driver, with some noise.
std::vector<Lap> laps_of(int k, const Entry& e) {
    std::mt19937 rng(static_cast<unsigned>(k * 1000 + e.driver));
    std::normal_distribution<double> noise(1.0, 0.02);
    const double base = 5000.0 + 1500.0 * (track_of(k) - 1);
    const double pace = base * (1.2 - 0.02 * speed_of(e.car)) * (1.0 + 0.004 * (e.driver % 10));
    std::vector<Lap> out;
    for (int n = 1; n <= e.laps; ++n) {
        Lap lap{e.driver, e.car, n, {}};
        const double split[3] = {0.3, 0.35, 0.35};
        for (int s = 0; s < 3; ++s) lap.sectors[s] = static_cast<std::int32_t>(pace * split[s] * noise(rng));
        out.push_back(lap);
    }
    return out;
}

Json lap_message(const Lap& lap) {
    Json data{{"driver_data", {{"id", lap.driver}, {"name", fmt::format("Driver {}", lap.driver)}, {"start_no", lap.driver}}},
              {"car_data", {{"id", lap.car}, {"name", fmt::format("Car {}", lap.car)}, {"speed", speed_of(lap.car)}}},
              {"lap", lap.number},
              {"laptime_raw", lap.sectors[0] + lap.sectors[1] + lap.sectors[2]},
              {"sector_1_raw", lap.sectors[0]},
              {"sector_2_raw", lap.sectors[1]},
              {"sector_3_raw", lap.sectors[2]}};
    return {{"time", 1}, {"event_type", "ui.lap_update"}, {"event_data", std::move(data)}};
}

// One keep-alive HTTP connection to the server. The server closes a
// connection idle for 15 s; a lane that sat out a few events reconnects first.
class Poster {
public:
    Poster(const std::string& host, const std::string& port) : socket_(ctx_), host_(host), port_(port) { connect(); }

    void post(const Json& message) {
        if (std::chrono::steady_clock::now() - last_answer_ > std::chrono::seconds(5)) connect();
        bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/api/v2/events", 11};
        req.set(bhttp::field::host, host_);
        req.set(bhttp::field::content_type, "application/json");
        req.body() = message.dump();
        req.prepare_payload();
        bhttp::write(socket_, req);
        bhttp::response<bhttp::string_body> res;
        bhttp::read(socket_, buffer_, res);
        if (res.result_int() != 200) {
            throw std::runtime_error(fmt::format("POST answered {}: {}", res.result_int(), res.body()));
        }
        last_answer_ = std::chrono::steady_clock::now();
    }

private:
    void connect() {
        boost::system::error_code ignored;
        socket_.close(ignored);
        buffer_.clear();
        tcp::resolver resolver(ctx_);
        asio::connect(socket_, resolver.resolve(host_, port_));
        socket_.set_option(tcp::no_delay(true));
        last_answer_ = std::chrono::steady_clock::now();
    }

    asio::io_context ctx_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::string host_;
    std::string port_;
    std::chrono::steady_clock::time_point last_answer_;
};

void print_sql() {
    // Track 1 lets the server start before anything is posted; the intake keeps it.
    std::puts("INSERT INTO tracks (id, name, sectors) VALUES (1, 'Home', 3) ON CONFLICT DO NOTHING;");
    for (int s = 0; s < kSeasons; ++s) {
        int first = kEvents, last = -1;
        for (int k = 0; k < kEvents; ++k) {
            if (season_of(k) == s) first = std::min(first, k), last = std::max(last, k);
        }
        const std::int64_t start = event_id(first) - kDay;
        const std::string end = s == kSeasons - 1 ? "NULL" : std::to_string(event_id(last) + kDay - 1);
        std::printf("INSERT INTO seasons (title, start_date, end_date) VALUES ('Season %d', %lld, %s);\n",
                    2023 + s, static_cast<long long>(start), end.c_str());
    }
}

void print_plan() {
    std::printf("RACE_EVENT=%lld\nSTATS_DRIVER=%d\nEVENTS=%d\nLAPS=%d\nRACE_LAPS=%d\nSTATS_DRIVER_LAPS=%d\n",
                static_cast<long long>(event_id(kRace)), kStatsDriver, kEvents, kLaps, kRaceLaps, kStatsDriverLaps);
}

void post_all(const std::string& host, const std::string& port) {
    const auto events = plan();
    std::vector<std::unique_ptr<Poster>> lanes;
    for (int i = 0; i < kRaceDrivers; ++i) lanes.push_back(std::make_unique<Poster>(host, port));
    const auto t0 = std::chrono::steady_clock::now();
    long posted = 0;
    for (const auto& e : events) {
        lanes[0]->post(start_message(e.k));
        std::vector<std::vector<Lap>> laps;
        for (const auto& entry : e.entries) laps.push_back(laps_of(e.k, entry));
        // First laps one by one, so the event's driver list has the entry order;
        // then each driver's further laps in order, the drivers side by side.
        for (const auto& driver_laps : laps) lanes[0]->post(lap_message(driver_laps.front()));
        std::vector<std::thread> threads;
        std::vector<std::exception_ptr> errors(laps.size());
        for (std::size_t d = 0; d < laps.size(); ++d) {
            threads.emplace_back([&, d] {
                try {
                    for (std::size_t n = 1; n < laps[d].size(); ++n) lanes[d]->post(lap_message(laps[d][n]));
                } catch (...) {
                    errors[d] = std::current_exception();
                }
            });
        }
        for (auto& t : threads) t.join();
        for (auto& error : errors) {
            if (error) std::rethrow_exception(error);
        }
        for (const auto& driver_laps : laps) posted += static_cast<long>(driver_laps.size());
        if ((e.k + 1) % 20 == 0) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::fprintf(stderr, "  %d events, %ld laps posted (%.0f laps/s)\n", e.k + 1, posted,
                         static_cast<double>(posted) / s);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "sql" && argc == 2) {
            print_sql();
        } else if (mode == "plan" && argc == 2) {
            print_plan();
        } else if (mode == "post" && argc == 4) {
            post_all(argv[2], argv[3]);
        } else if (mode == "current" && argc == 4) {
            Poster(argv[2], argv[3]).post(start_message(kRace));
        } else {
            std::fprintf(stderr, "usage: api_seed sql | plan | post HOST PORT | current HOST PORT\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "api_seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
