/*
 * Gives tests their own PostgreSQL databases through blocking libpq calls. Environment variables
 * with defaults supply the address and login, from which the URI for each connection is built.
 * One-off statements open a connection and drop it afterwards, while a session keeps one open so
 * that transactions and locks last between calls. Both go through the same runner, which turns
 * results into text rows and throws on failure.
 */
#include "tests/support/test_db.h"
#include "platform/common/percent_encode.h"

#include <libpq-fe.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <unistd.h>

namespace test_support {
namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // The fallback applies only to an unset variable; one set to an empty string stays empty.
    return v ? std::string(v) : std::string(fallback);
}

struct ConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};

std::unique_ptr<PGconn, ConnDeleter> connect(std::string_view database) {
    std::unique_ptr<PGconn, ConnDeleter> conn(PQconnectdb(database_uri(database).c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error(fmt::format("test cluster unreachable: {}", PQerrorMessage(conn.get())));
    }
    return conn;
}

}  // namespace

std::string pg_host() { return env_or("PGHOST", "127.0.0.1"); }
std::string pg_port() { return env_or("PGPORT", "5432"); }
std::string pg_user() { return env_or("PGUSER", "postgres"); }
std::string pg_password() { return env_or("PGPASSWORD", ""); }

std::vector<std::pair<std::string, std::string>> database_environment(std::string_view database) {
    return {{"PGHOST", pg_host()},
            {"PGPORT", pg_port()},
            {"PGUSER", pg_user()},
            {"PGPASSWORD", pg_password()},
            {"PGDATABASE", std::string(database)}};
}

std::string database_uri(std::string_view database) {
    // A raw "@" or "/" in these parts would be read as a separator of the URI, hence the encoding.
    return fmt::format("postgres://{}:{}@{}:{}/{}", platform::percent_encode(pg_user()), platform::percent_encode(pg_password()),
                       pg_host(), pg_port(), platform::percent_encode(database));
}

namespace {

std::vector<std::vector<std::string>> run_sql(PGconn* conn, std::string_view statements) {
    // The copy supplies the terminating zero that a string_view may lack. Of several statements,
    // PQexec returns the last result only.
    std::unique_ptr<PGresult, ResultDeleter> res(PQexec(conn, std::string(statements).c_str()));
    auto status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(fmt::format("test SQL failed: {}", PQresultErrorMessage(res.get())));
    }
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < PQnfields(res.get()); ++c) {
            row.push_back(PQgetisnull(res.get(), r, c) ? "<null>" : PQgetvalue(res.get(), r, c));
        }
    }
    return rows;
}

}  // namespace

std::vector<std::vector<std::string>> sql(std::string_view database, std::string_view statements) {
    // The temporary connection lives until the end of this full expression, so it outlasts the
    // query and closes before the caller gets the rows.
    return run_sql(connect(database).get(), statements);
}

struct Session::Connection {
    std::unique_ptr<PGconn, ConnDeleter> conn;
};

Session::Session(std::string_view database) : conn_(std::make_unique<Connection>(Connection{connect(database)})) {}
Session::~Session() = default;

std::vector<std::vector<std::string>> Session::sql(std::string_view statements) {
    return run_sql(conn_->conn.get(), statements);
}

std::string create_database(std::string_view prefix) {
    static std::atomic<int> counter{0};
    // The pid separates test processes and the counter the calls within one: prefix "orders" in
    // process 4120 gives "orders_4120_0", then "orders_4120_1".
    std::string name = fmt::format("{}_{}_{}", prefix, ::getpid(), counter++);
    // The name is made here from a fixed prefix and numbers, never from outside input.
    sql("postgres", fmt::format("DROP DATABASE IF EXISTS \"{0}\"; ", name));
    // Sent apart from the DROP because statements in one PQexec string share a transaction, and
    // CREATE DATABASE can't run inside one.
    sql("postgres", fmt::format("CREATE DATABASE \"{0}\"", name));
    return name;
}

}  // namespace test_support
