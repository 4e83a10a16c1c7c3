// Throw-away databases on the test cluster that scripts/test.sh starts.
// The cluster is found through the usual PG* environment variables.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// Creates a fresh, empty database with a unique name starting with `prefix`
// and returns its name. Fails the calling test (fatal) when the cluster is unreachable.
std::string create_database(std::string_view prefix);

// A libpq connection URI for `database` on the test cluster.
std::string database_uri(std::string_view database);

// Runs fixed SQL on `database` synchronously (test set-up and inspection only);
// returns the rows as text, one vector per row, NULL as "<null>".
std::vector<std::vector<std::string>> sql(std::string_view database, std::string_view statements);

// A session of its own on `database`, kept open between statements: another
// client holding a lock or an open transaction while the code under test runs.
class Session {
public:
    explicit Session(std::string_view database);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // As sql() above, on this session.
    std::vector<std::vector<std::string>> sql(std::string_view statements);

    struct Connection;

private:
    std::unique_ptr<Connection> conn_;
};

// Environment values of the test cluster (with the defaults the scripts use).
std::string pg_host();
std::string pg_port();
std::string pg_user();
std::string pg_password();

// The PG* variables that point a server process at `database` on the test cluster.
std::vector<std::pair<std::string, std::string>> database_environment(std::string_view database);

}  // namespace test_support
