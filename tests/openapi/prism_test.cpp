// The served document held against the running server by a validator nobody
// here wrote: the server binary on port 3000 behind Prism in its validating
// proxy mode, which checks every request against the document before it
// forwards it and every answer against the document before it returns it.
// Each operation is asked for a typical answer and for each refusal it
// documents, and the intake is sent every message kind: Prism must report no
// violation (it adds an "sl-violations" header, or answers in place of the
// server with 422 for a request and 500 for an answer the document does not
// allow).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_get.h"
#include "tests/support/process.h"
#include "tests/support/test_db.h"

namespace {

using namespace std::chrono_literals;
using test_support::Process;
using test_support::ProcessOptions;
using test_support::Stream;

struct Exchange {
    std::string method;  // "GET" or "POST"
    std::string target;
    std::string body;    // a JSON body for a POST
    unsigned status;     // what the server answers
};

struct Answer {
    unsigned status = 0;
    std::string head;  // header lines, names in lower case
    std::string raw;
};

Answer parse(const std::string& raw) {
    Answer a;
    a.raw = raw;
    if (raw.rfind("HTTP/1.1 ", 0) == 0 && raw.size() >= 12) a.status = static_cast<unsigned>(std::stoul(raw.substr(9, 3)));
    const auto head_end = raw.find("\r\n\r\n");
    a.head = raw.substr(0, head_end);
    std::transform(a.head.begin(), a.head.end(), a.head.begin(), [](unsigned char c) { return std::tolower(c); });
    return a;
}

// One exchange over a fresh connection to 127.0.0.1:`port`.
Answer send(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "") {
    std::string request =
        fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n", method, target);
    if (method == "POST") {
        request += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body.size());
    }
    return parse(test_support::http_exchange(port, request + "\r\n" + body));
}

// A port nobody listens on now.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

ProcessOptions server_options(const std::string& db) {
    ProcessOptions options;
    options.program = TOLVANE_BACKEND_BINARY;
    options.set_env = test_support::database_environment(db);
    options.working_dir = "/";
    return options;
}

class PrismProxy : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = test_support::create_database("openapi_prism");
        {
            // The first start makes the schema and stops: there is no track yet.
            Process first(server_options(db_));
            ASSERT_TRUE(first.wait_exit(60s));
        }
        // A season that takes every event; the race's track.
        test_support::sql(db_,
                          "INSERT INTO seasons (id, title, start_date) VALUES (1, 'Winter', 0);"
                          "INSERT INTO tracks (id, name, sectors) VALUES (1, 'Home', 3)");
        server_.emplace(server_options(db_));
        ASSERT_TRUE(server_->wait_for_line(Stream::Stdout, "Listening on [::]:3000", 60s))
            << server_->output(Stream::Stderr);

        port_ = free_port();
        ProcessOptions prism;
        prism.program = NODE_EXECUTABLE;
        // The document as the server serves it.
        prism.args = {PRISM_CLI, "proxy", "http://127.0.0.1:3000/api/openapi.json", "http://127.0.0.1:3000",
                      "--errors", "--host", "127.0.0.1", "--port", std::to_string(port_)};
        prism_.emplace(prism);
        ASSERT_TRUE(prism_->wait_for_line(Stream::Stdout, "Prism is listening on", 60s))
            << prism_->output(Stream::Stdout) << prism_->output(Stream::Stderr);
    }

    void TearDown() override {
        // Both are stopped whatever happened; the database goes with them.
        for (auto* p : {&prism_, &server_}) {
            if (*p) {
                (*p)->kill();
                (*p)->wait_exit(10s);
                p->reset();
            }
        }
        if (!db_.empty()) test_support::sql("postgres", "DROP DATABASE IF EXISTS \"" + db_ + "\" WITH (FORCE)");
    }

    // Sends each exchange through Prism: the server's answer must come back
    // unchanged in status, without a violation.
    void expect_agreement(const std::vector<Exchange>& exchanges) {
        for (const auto& e : exchanges) {
            SCOPED_TRACE(fmt::format("{} {} {}", e.method, e.target, e.body));
            const Answer answer = send(port_, e.method, e.target, e.body);
            EXPECT_EQ(answer.status, e.status) << answer.raw;
            EXPECT_EQ(answer.head.find("\r\nsl-violations:"), std::string::npos) << answer.raw;
        }
    }

    static Exchange get(std::string target, unsigned status = 200) { return {"GET", std::move(target), "", status}; }
    static Exchange post(const nlohmann::json& message) { return {"POST", "/api/v2/events", message.dump(), 200}; }

    std::string db_;
    std::optional<Process> server_;
    std::optional<Process> prism_;
    std::uint16_t port_ = 0;
};

nlohmann::json lap(int driver, int car, int lap, int time) {
    return {{"time", 1800000000000 + lap},
            {"event_type", "ui.lap_update"},
            {"event_data",
             {{"controller_id", driver},
              {"driver_data", {{"id", driver}, {"name", fmt::format("Driver {}", driver)}}},
              {"car_data", {{"id", car}, {"name", fmt::format("Car {}", car)}, {"scale", "1:32"}, {"speed", 8}}},
              {"lap", lap},
              {"laptime_raw", time},
              {"sector_1_raw", time / 3},
              {"sector_2_raw", time / 3},
              {"sector_3_raw", time - 2 * (time / 3)}}}};
}

nlohmann::json active_track(int id) {
    return {{"time", 1}, {"event_type", "util.set_active_track"}, {"event_data", {{"id", id}, {"name", "Track"}}}};
}

TEST_F(PrismProxy, EveryOperationAnswersAsDocumented) {
    // Every message the intake accepts, each kind among them, as the track sends it.
    std::vector<Exchange> intake;
    std::ifstream file(std::string(OPENAPI_TEST_DIR) + "/messages.json");
    for (const auto& m : nlohmann::json::parse(file)) {
        if (m.at("intake") == "accepted") intake.push_back(post(m.at("body")));
    }
    ASSERT_GT(intake.size(), 40u);
    expect_agreement(intake);

    // A race to read back: event E on track 1, two drivers, two laps each.
    constexpr std::int64_t E = 1800000000000;
    const nlohmann::json start = {{"time", E},
                                  {"event_type", "event.start"},
                                  {"event_data",
                                   {{"type", "race"}, {"duration", 600}, {"laps", "20"},
                                    {"track", {{"id", 1}, {"name", "Home"}}}, {"event_id", E}}}};
    const nlohmann::json running = {{"time", E + 1},
                                    {"event_type", "event.change_status"},
                                    {"event_data", {{"old", "prepare_for_start"}, {"new", "running"}, {"event_id", E}}}};
    const nlohmann::json end = {{"time", E + 9}, {"event_type", "event.end"}, {"event_data", {{"winner", "Driver 1"}}}};
    expect_agreement({post(active_track(1)), post(start), post(running), post(lap(1, 10, 1, 9000)),
                      post(lap(2, 11, 1, 9500)), post(lap(1, 10, 2, 8800)), post(lap(2, 11, 2, 9100))});
    expect_agreement({get("/api/v2/tv_data")});
    expect_agreement({post(end)});

    // Events the intake would not make, for the refusals of the event view:
    // 2 has no driver list, 3 a track that does not exist, 4 a driver
    // without a car, 5 a driver that does not exist.
    test_support::sql(db_,
                      "SET session_replication_role = replica;"
                      "INSERT INTO events (id, alias, type, track_id, driver_ids, season_id) VALUES"
                      " (2, 'No drivers', 'race', 1, NULL, 1), (3, 'Lost', 'race', 9, '{1}', 1),"
                      " (4, 'No car', 'race', 1, '{1}', 1), (5, 'No driver', 'race', 1, '{99}', 1)");
    const std::string e = std::to_string(E);
    expect_agreement({
        get("/api/v2/events"),
        get("/api/v2/events?season=1&driver=1&track=1&page=0&limit=10"),
        get("/api/v3/event?id=" + e),
        get("/api/v3/event?id=1"),
        get("/api/v4/event?id=" + e),
        get("/api/v4/event?id=1", 404),
        get("/api/v4/event?id=2", 403),
        get("/api/v4/event?id=3", 500),
        get("/api/v4/event?id=4", 500),
        get("/api/v4/event?id=5", 400),
        get("/api/v3/event/" + e + "/standings"),
        get("/api/v3/event/1/standings"),
        get("/api/v3/best"),
        get("/api/v3/best?track=1&event=" + e + "&driver=1&category=A"),
        get("/api/v3/bests"),
        get("/api/v3/bests?track=1&event=" + e + "&driver=2&category=A&count=2"),
        get("/api/v2/lap?event=" + e + "&driver=1&lap=2"),
        get("/api/v2/lap?event=" + e + "&driver=1&lap=9"),
        // "Bad input": a number the document admits (2.0 is an integer to a
        // JSON Schema validator) that the query reader does not.
        get("/api/v2/lap?event=" + e + "&driver=1&lap=2.0", 400),
        get("/api/v2/track?track=1"),
        get("/api/v2/track?track=9", 404),
        get("/api/v2/tracks"),
        get("/api/v2/laps"),
        get("/api/v2/laps?event=" + e + "&driver=1&page=1&limit=1"),
        get("/api/v2/laps?driver=1.0", 400),
        get("/api/v2/drivers"),
        get("/api/v2/driver?id=1"),
        get("/api/v2/driver?id=99", 404),
        get("/api/v2/season"),
        get("/api/v2/season?id=1"),
        get("/api/v2/season/standings"),
        get("/api/v2/season/standings?id=1&driver=1&driver=2"),
        get("/api/v1/car?id=10"),
        get("/api/v1/car?id=99"),
        get("/api/v1/cars"),
        get("/api/v1/cars/scores"),
    });

    // The TV view of a current track that is gone (400), then of a track
    // table that cannot be read (500).
    expect_agreement({post(active_track(7))});
    test_support::sql(db_, "DELETE FROM tracks WHERE id = 7");
    expect_agreement({get("/api/v2/tv_data", 400), post(active_track(1))});
    test_support::sql(db_, "ALTER TABLE tracks RENAME TO tracks_away");
    expect_agreement({get("/api/v2/tv_data", 500)});
    test_support::sql(db_, "ALTER TABLE tracks_away RENAME TO tracks");
}

// The document gives the narrow integers the ranges the query readers hold:
// what the server refuses with 400, Prism refuses from the document alone
// (422, never forwarded); what the server takes, Prism forwards.
TEST_F(PrismProxy, TheDocumentRefusesTheIntegersTheReadersRefuse) {
    struct Case {
        std::string target;
        unsigned server;  // the server's own answer
        unsigned proxy;   // through Prism
    };
    const Case cases[] = {
        {"/api/v2/driver?id=32767", 404, 404},   {"/api/v2/driver?id=-32768", 404, 404},
        {"/api/v2/driver?id=32768", 400, 422},   {"/api/v2/driver?id=-32769", 400, 422},
        {"/api/v2/laps?driver=40000", 400, 422}, {"/api/v1/car?id=-40000", 400, 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(send(3000, "GET", c.target).status, c.server);
        const Answer proxied = send(port_, "GET", c.target);
        EXPECT_EQ(proxied.status, c.proxy) << proxied.raw;
    }
}

}  // namespace
