// The race intake's way to the database.
//
// A statement that meets an unavailable database (platform::pg::is_unavailable:
// the connection lost, a connect, pool or statement deadline, the server
// shutting down) does not come back as an error value: it throws
// DatabaseUnavailable, which ends the attempt at the race message, and the
// message is held and tried again. Every database step of the intake goes
// through here, so no step can take an outage for a refusal of its data and
// go on without it, and a new step cannot forget to hold its message. What
// comes back as an error value is the database's answer about the data.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <string_view>
#include <vector>

#include "platform/pg/pg.h"

namespace tolvane_backend::smartrace {

// Thrown by IntakeDb; `error` says why (for the operator's lines).
struct DatabaseUnavailable {
    platform::pg::Error error;
};

class IntakeDb {
public:
    explicit IntakeDb(platform::pg::PoolHandle pool) : pool_(std::move(pool)) {}

    // One statement on a pooled connection (a tolvane_db::Database).
    boost::asio::awaitable<platform::pg::Result<platform::pg::QueryResult>> query(std::string_view sql,
                                                                                 const platform::pg::Params& params);

    // A pipeline on a pooled connection that stays leased with its answers,
    // for a transaction the pipeline leaves open. A pipeline none of which left
    // for the server (a pooled connection found broken) is sent once more on a
    // fresh connection: it cannot run twice.
    struct Leased {
        platform::pg::Lease lease;
        std::vector<platform::pg::Result<platform::pg::QueryResult>> answers;
    };
    boost::asio::awaitable<platform::pg::Result<Leased>> run(const platform::pg::Pipeline& pipeline);

    // A pipeline on a connection leased already. When an answer met an
    // unavailable database, the transaction the pipeline left open is rolled
    // back before DatabaseUnavailable is thrown.
    boost::asio::awaitable<std::vector<platform::pg::Result<platform::pg::QueryResult>>> run(
        platform::pg::Connection& connection, const platform::pg::Pipeline& pipeline);

private:
    using Answers = std::vector<platform::pg::Result<platform::pg::QueryResult>>;
    // The answers as they are, or the rollback and the throw.
    static boost::asio::awaitable<Answers> run_checked(platform::pg::Connection& connection, Answers answers);

    platform::pg::PoolHandle pool_;
};

}  // namespace tolvane_backend::smartrace
