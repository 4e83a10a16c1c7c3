/*
 * Runs the intake's statements and pipelines and sorts their failures into two kinds. An
 * unavailable database is thrown as DatabaseUnavailable, while other errors are returned for the
 * caller to judge. Both pipeline overloads pass their answers through run_checked, which rolls
 * back before it throws.
 */
#include "src/smartrace/intake_db.h"

namespace tolvane_backend::smartrace {

namespace asio = boost::asio;
using platform::pg::Error;
using platform::pg::QueryResult;
using platform::pg::Result;

namespace {

using Answers = std::vector<Result<QueryResult>>;

// The one rule of the intake: an unavailable database ends the attempt.
void throw_if_unavailable(const Error& error) {
    if (platform::pg::is_unavailable(error)) throw DatabaseUnavailable{error};
}

}  // namespace

asio::awaitable<Result<QueryResult>> IntakeDb::query(std::string_view sql, const platform::pg::Params& params) {
    auto result = co_await pool_->query(sql, params);
    if (!result) throw_if_unavailable(result.error());
    co_return result;
}

asio::awaitable<Result<IntakeDb::Leased>> IntakeDb::run(const platform::pg::Pipeline& pipeline) {
    for (int attempt = 0;; ++attempt) {
        auto lease = co_await pool_->acquire();
        if (!lease) {
            throw_if_unavailable(lease.error());
            co_return platform::unexpected(std::move(lease).error());
        }
        auto answers = co_await (*lease)->run(pipeline);
        const Error* failed = platform::pg::first_failure(answers);
        // Only the first attempt may be repeated, and only if nothing was sent, since a pipeline
        // that partly reached the server could take effect twice. The next round acquires a new
        // lease.
        if (attempt == 0 && failed && failed->connection_lost && (*lease)->nothing_sent()) continue;
        answers = co_await run_checked(**lease, std::move(answers));
        // The lease moves out with the answers, so an open transaction keeps its connection.
        co_return Leased{std::move(*lease), std::move(answers)};
    }
}

asio::awaitable<Answers> IntakeDb::run(platform::pg::Connection& connection, const platform::pg::Pipeline& pipeline) {
    auto answers = co_await connection.run(pipeline);
    co_return co_await run_checked(connection, std::move(answers));
}

asio::awaitable<Answers> IntakeDb::run_checked(platform::pg::Connection& connection, Answers answers) {
    const Error* failed = platform::pg::first_failure(answers);
    if (failed && platform::pg::is_unavailable(*failed)) {
        // Copied because the pointer leads into the answers, which are destroyed when the throw
        // leaves this coroutine.
        Error error = *failed;
        co_await platform::pg::roll_back(connection);
        throw DatabaseUnavailable{std::move(error)};
    }
    // Refusals stay among the answers, so the caller must still check them.
    co_return answers;
}

}  // namespace tolvane_backend::smartrace
