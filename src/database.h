// Database settings from the environment, the connection URL, and opening the pool.
#pragma once

#include <optional>
#include <string>

#include "platform/pg/pg.h"

namespace tolvane_backend {

struct DatabaseSettings {
    std::string host = "localhost";
    std::string user = "localhost";
    std::string password;
    std::string port = "5432";
    std::optional<std::string> database;

    // Reads PGHOST, PGUSER, PGPASSWORD, PGPORT and PGDATABASE; a variable that is
    // unset or not valid UTF-8 keeps its default.
    static DatabaseSettings from_environment();
};

// "postgres://user:password@host:port[/database]". User, password and database
// name are percent-encoded so that any character works; a host that is an IPv6
// literal is bracketed and a socket directory is percent-encoded.
std::string database_url(const DatabaseSettings& settings);

// The same URL with the password replaced by a fixed mask: the only form ever printed.
std::string masked_database_url(const DatabaseSettings& settings);

// Reads the settings, prints "Database connection string: {}" (masked) and opens
// the pool. The error never carries the password.
boost::asio::awaitable<platform::pg::Result<platform::pg::PoolHandle>> database(boost::asio::any_io_executor ex);

}  // namespace tolvane_backend
