// The server binary run as a black box against the test cluster.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "tests/support/http_get.h"
#include "tests/support/process.h"
#include "tests/support/test_db.h"

namespace {

using namespace std::chrono_literals;
using test_support::Process;
using test_support::ProcessOptions;
using test_support::http_get;
using test_support::Stream;

Process start_server(std::vector<std::pair<std::string, std::string>> env, std::vector<int> ignored_signals = {}) {
    ProcessOptions options;
    options.program = TOLVANE_BACKEND_BINARY;
    options.set_env = std::move(env);
    options.unset_env = {"PGDATABASE"};
    // A directory without a .env file anywhere above it.
    options.working_dir = "/";
    options.ignored_signals = std::move(ignored_signals);
    return Process(std::move(options));
}

std::vector<std::pair<std::string, std::string>> cluster_env(const std::string& database) {
    return {{"PGHOST", test_support::pg_host()},
            {"PGPORT", test_support::pg_port()},
            {"PGUSER", test_support::pg_user()},
            {"PGPASSWORD", test_support::pg_password()},
            {"PGDATABASE", database}};
}

// Posts one race message; answers the status line.
std::string post_event(const std::string& body) {
    const auto answer = test_support::http_exchange(
        3000, fmt::format("POST /api/v2/events HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                          body.size(), body));
    return answer.substr(0, answer.find("\r\n"));
}

void wait_until_serving() {
    for (int i = 0; i < 100 && test_support::http_get("/nothing").empty(); ++i) std::this_thread::sleep_for(50ms);
}

void expect_no_password(const Process& server) {
    const auto password = test_support::pg_password();
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(server.output(Stream::Stdout).find(password), std::string::npos);
    EXPECT_EQ(server.output(Stream::Stderr).find(password), std::string::npos);
}

TEST(ServerBinary, StartsMigratesAndServes) {
    const auto db = test_support::create_database("binary");
    {
        // First start on an empty database: schema made, then no track to run with.
        auto server = start_server(cluster_env(db));
        auto status = server.wait_exit(60s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 101);
        EXPECT_NE(server.output(Stream::Stderr).find("Cannot proceed without at least one track!"), std::string::npos);
        expect_no_password(server);
    }
    test_support::sql(db, "INSERT INTO tracks (id, name, sectors) VALUES (1, 'Track', 3)");

    auto server = start_server(cluster_env(db));
    ASSERT_TRUE(server.wait_for_line(Stream::Stdout, "Listening on [::]:3000", 60s)) << server.output(Stream::Stderr);
    const std::string expected_out = "Database connection string: postgres://" + test_support::pg_user() +
                                     ":********@" + test_support::pg_host() + ":" + test_support::pg_port() + "/" +
                                     db + "\nDatabase migration successful\nListening on [::]:3000\n";
    EXPECT_EQ(server.output(Stream::Stdout), expected_out);

    // Serving: the port may take a moment after the line is printed.
    std::string answer;
    for (int i = 0; i < 100 && answer.empty(); ++i) {
        answer = http_get("/nothing");
        if (answer.empty()) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found");
    EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos);
    expect_no_password(server);

    // A second server cannot bind the port: the line comes first, then status 101.
    auto second = start_server(cluster_env(db));
    auto status = second.wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 101);
    EXPECT_NE(second.output(Stream::Stdout).find("Listening on [::]:3000\n"), std::string::npos);
    EXPECT_FALSE(second.output(Stream::Stderr).empty());
}

TEST(ServerBinary, ConnectionFailuresEndWithStatus101) {
    struct Case {
        const char* name;
        std::string port;
    };
    // A port where nothing listens: bind one, note it, close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string closed_port = std::to_string(ntohs(addr.sin_port));
    ::close(fd);

    const Case cases[] = {{"non-numeric port", "abc"}, {"nothing listening", closed_port}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = cluster_env("postgres");
        env[1].second = c.port;
        auto server = start_server(env);
        auto status = server.wait_exit(60s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 101);
        EXPECT_NE(server.output(Stream::Stdout).find("Database connection string: postgres://"), std::string::npos);
        EXPECT_NE(server.output(Stream::Stdout).find(":" + c.port), std::string::npos);
        EXPECT_FALSE(server.output(Stream::Stderr).empty());
        expect_no_password(server);
    }
}

// Ctrl-C and SIGTERM end the server at once, with the status they always
// gave. Race messages held for a stalled database are lost with it: one line
// says how many, and which, first. A stop signal the server was started with
// ignored (as a shell's background job is with SIGINT) stays ignored: the
// server goes on serving and says nothing, however many messages it holds.
TEST(ServerBinary, AStopNamesTheHeldRaceMessagesItLoses) {
    const auto db = test_support::create_database("binary");
    {
        auto schema = start_server(cluster_env(db));  // makes the tables, then finds no track
        ASSERT_TRUE(schema.wait_exit(60s));
    }
    test_support::sql(db, "INSERT INTO tracks (id, name, sectors) VALUES (1, 'Track', 3)");
    constexpr std::int64_t kEvent = 1773511500000;
    struct Case {
        const char* name;
        std::vector<int> ignored;  // started with these ignored; each is sent, then `stop`
        int stop;
        bool stalled;  // laps locked, and three laps posted, before any signal
    };
    // The rows with ignored signals come last: they stop the test when the server does not survive them.
    const Case cases[] = {
        {"SIGTERM, laps locked", {}, SIGTERM, true},
        {"SIGTERM, nothing held", {}, SIGTERM, false},
        {"SIGINT, laps locked", {}, SIGINT, true},
        {"SIGINT, nothing held", {}, SIGINT, false},
        {"SIGINT ignored, then SIGTERM, laps locked", {SIGINT}, SIGTERM, true},
        {"SIGINT and SIGTERM ignored, then SIGKILL, laps locked", {SIGINT, SIGTERM}, SIGKILL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = start_server(cluster_env(db), c.ignored);
        ASSERT_TRUE(server.wait_for_line(Stream::Stdout, "Listening on [::]:3000", 60s))
            << server.output(Stream::Stderr);
        wait_until_serving();
        EXPECT_EQ(post_event(fmt::format(R"({{"time": {0}, "event_type": "event.start", "event_data": )"
                                         R"({{"type": "race", "track": {{"id": 1, "name": "Track"}}, "event_id": {0}}}}})",
                                         kEvent)),
                  "HTTP/1.1 200 OK");
        std::optional<test_support::Session> locker;
        if (c.stalled) {
            locker.emplace(db);
            locker->sql("BEGIN; LOCK TABLE laps IN ACCESS EXCLUSIVE MODE");
            // The first waits for the statement limit, then it is held; the others wait behind it.
            for (int lap = 1; lap <= 3; ++lap) {
                EXPECT_EQ(post_event(fmt::format(
                              R"({{"time": 1, "event_type": "ui.lap_update", "event_data": {{"driver_data": )"
                              R"({{"id": 1, "name": "Ann"}}, "car_data": {{"id": 10, "name": "Car"}}, )"
                              R"("lap": {}, "laptime_raw": 30000}}}})",
                              lap)),
                          "HTTP/1.1 200 OK");
            }
        }
        for (const int ignored : c.ignored) server.kill(ignored);
        if (!c.ignored.empty()) {
            std::this_thread::sleep_for(1s);
            ASSERT_FALSE(server.wait_exit(0ms)) << server.output(Stream::Stderr);
            EXPECT_FALSE(http_get("/nothing").empty());
            EXPECT_EQ(server.output(Stream::Stderr).find("Stopping"), std::string::npos)
                << server.output(Stream::Stderr);
        }
        server.kill(c.stop);
        const auto status = server.wait_exit(5s);
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->exited);
        EXPECT_EQ(status->code, c.stop);
        const std::string errors = server.output(Stream::Stderr);
        const auto stopping = errors.find("Stopping");
        if (c.stalled && c.stop != SIGKILL) {
            ASSERT_NE(stopping, std::string::npos) << errors;
            const std::string line = errors.substr(stopping, errors.find('\n', stopping) - stopping);
            const std::string named = fmt::format(
                "Stopping with 3 race messages held, lost, from (lap lost: event {0}, driver 1, lap 1, lap time "
                "30000 ms) to (lap lost: event {0}, driver 1, lap 3, lap time 30000 ms)",
                kEvent);
            // The first lap's next attempt may be waiting on the lock: the database may yet store it.
            EXPECT_TRUE(line == named || line == named + "; the first was being stored and may have been") << line;
            EXPECT_TRUE(errors.ends_with("[ERROR] " + line + "\n")) << errors;
            EXPECT_EQ(errors.find("Stopping", stopping + 1), std::string::npos) << errors;
        } else {
            EXPECT_EQ(stopping, std::string::npos) << errors;
        }
    }
}

}  // namespace
