// One connection: opening it within its deadline, statements in pipeline
// mode, and scripts.
#include "platform/pg/connection_impl.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace platform::pg {

Connection::Connection(std::unique_ptr<ConnectionImpl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

bool Connection::is_broken() const { return !impl_->usable(); }
bool Connection::nothing_sent() const { return impl_->failed_unsent; }

namespace {

// The startup packet's "options" with the statement limit added to what the
// URI (or else PGOPTIONS) already asks for.
std::string startup_options(const char* given, std::chrono::milliseconds statement) {
    std::string text;
    if (given) {
        text = given;
    } else if (PQconninfoOption* defaults = PQconndefaults()) {
        for (auto* o = defaults; o->keyword; ++o) {
            if (std::strcmp(o->keyword, "options") == 0 && o->val) text = o->val;
        }
        PQconninfoFree(defaults);
    }
    if (!text.empty()) text += ' ';
    text += "-c statement_timeout=" + std::to_string(statement.count());
    return text;
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<Connection>>> Connection::open(asio::any_io_executor ex, std::string uri,
                                                                      ConnectionLimits limits) {
    // Parsed here so that a malformed URI is never echoed: libpq's parse
    // messages quote the offending part, which may be the password.
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &parse_error);
    if (!options) {
        if (parse_error) PQfreemem(parse_error);
        co_return platform::unexpected(client_error("invalid database connection URI", true));
    }
    std::vector<const char*> keys;
    std::vector<const char*> values;
    bool has_encoding = false;
    const char* given_options = nullptr;
    for (auto* o = options; o->keyword; ++o) {
        if (!o->val) continue;
        if (std::strcmp(o->keyword, "options") == 0) {
            given_options = o->val;
            continue;
        }
        keys.push_back(o->keyword);
        values.push_back(o->val);
        has_encoding |= std::strcmp(o->keyword, "client_encoding") == 0;
    }
    if (!has_encoding) {  // text columns are handed on as UTF-8 (JSON)
        keys.push_back("client_encoding");
        values.push_back("UTF8");
    }
    // The server's own statement limit holds from the first statement on, at no extra round trip.
    std::string with_limit;
    if (limits.statement > std::chrono::milliseconds::zero()) {
        with_limit = startup_options(given_options, limits.statement);
        given_options = with_limit.c_str();
    }
    if (given_options) {
        keys.push_back("options");
        values.push_back(given_options);
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    auto impl = std::make_unique<ConnectionImpl>(ex, limits);
    impl->conn = PQconnectStartParams(keys.data(), values.data(), 0);
    PQconninfoFree(options);
    if (!impl->conn) co_return platform::unexpected(client_error("out of memory opening a connection", true));
    if (PQstatus(impl->conn) == CONNECTION_BAD) co_return platform::unexpected(impl->lost());

    // libpq may switch sockets between polls (next address, SSL fallback), even
    // to one with the same number, so the descriptor is attached afresh each time.
    // A server that takes the connection but never answers is given up at the limit.
    {
        const auto limit = impl->limit(limits.connect);
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (state != PGRES_POLLING_OK) {
            if (state == PGRES_POLLING_FAILED) co_return platform::unexpected(impl->lost());
            auto ec = impl->attach();
            if (!ec) {
                ec = co_await impl->wait(state == PGRES_POLLING_READING ? asio::posix::stream_descriptor::wait_read
                                                                        : asio::posix::stream_descriptor::wait_write);
                impl->detach();
            }
            if (impl->expired()) {
                co_return platform::unexpected(
                    client_error("no connection to the database within " + millis(limits.connect), true));
            }
            if (ec) co_return platform::unexpected(client_error("cannot wait on the database socket: " + ec.message(), true));
            state = PQconnectPoll(impl->conn);
        }
    }

    if (auto ec = impl->attach()) {
        co_return platform::unexpected(client_error("cannot wait on the database socket: " + ec.message(), true));
    }
    PQsetNoticeReceiver(impl->conn, &ConnectionImpl::on_notice, impl.get());
    if (PQsetnonblocking(impl->conn, 1) != 0 || PQenterPipelineMode(impl->conn) != 1) {
        co_return platform::unexpected(impl->lost());
    }
    co_return std::make_unique<Connection>(std::move(impl));
}

// ---------------------------------------------------------------------------
// Statements

namespace {

std::atomic<std::uint64_t> flushed_pipelines{0};

// One statement as the pipeline step takes it.
struct StatementRef {
    std::string_view sql;
    const Params* params;
};

// The parameters as libpq takes them: pointers into `params`, which outlive the send.
class ParamTexts {
public:
    explicit ParamTexts(const Params& params) : count_(static_cast<int>(params.size())) {
        if (params.size() > std::size(inline_)) {
            heap_.resize(params.size());
            values_ = heap_.data();
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            const auto& text = params[i].text();
            values_[i] = text ? text->c_str() : nullptr;
        }
    }
    ParamTexts(const ParamTexts&) = delete;
    ParamTexts& operator=(const ParamTexts&) = delete;

    int count() const { return count_; }
    const char* const* values() const { return values_; }

private:
    int count_;
    const char* inline_[16];
    std::vector<const char*> heap_;
    const char** values_ = inline_;
};

// A statement on its way. When it is new to this connection, the text and
// name it is prepared under, cached once the server accepted it.
struct Sent {
    std::string_view sql;
    bool preparing = false;
    std::string new_sql;
    std::string new_name;
};

// Prepare if needed, then execute. A statement new to this connection is
// prepared in the same pipeline as its execution (Parse, Bind, Execute): the
// prepare costs no round trip of its own. False when libpq refused to queue.
bool send_statement(ConnectionImpl& c, const StatementRef& statement, Sent& sent) {
    const ParamTexts values(*statement.params);
    sent.sql = statement.sql;
    const auto cached = c.statements.find(statement.sql);
    sent.preparing = cached == c.statements.end();
    const char* name;
    if (sent.preparing) {
        sent.new_sql.assign(statement.sql);
        sent.new_name = "s" + std::to_string(c.next_statement++);
        if (!PQsendPrepare(c.conn, sent.new_name.c_str(), sent.new_sql.c_str(), values.count(), nullptr)) {
            return false;
        }
        name = sent.new_name.c_str();
    } else {
        name = cached->second.c_str();
    }
    return PQsendQueryPrepared(c.conn, name, values.count(), values.values(), nullptr, nullptr, 0) == 1;
}

// Collects the pipeline's results: every result up to the sync point, in
// order. Each command's result is followed by a null; the sync point ends the
// list. A FATAL error ends the connection and the collection with it.
asio::awaitable<Result<std::vector<ResultPtr>>> collect_results(ConnectionImpl& c) {
    std::vector<ResultPtr> results;
    bool after_null = false;
    for (;;) {
        if (!co_await c.result_ready()) co_return platform::unexpected(c.wait_failed());
        ResultPtr r(PQgetResult(c.conn));
        if (!r) {
            // Two nulls in a row: nothing more is coming, the sync point was lost.
            if (after_null) co_return platform::unexpected(c.lost());
            after_null = true;
            continue;
        }
        after_null = false;
        if (PQstatus(c.conn) != CONNECTION_OK) co_return platform::unexpected(c.lost());
        const ExecStatusType status = PQresultStatus(r.get());
        if (status == PGRES_PIPELINE_SYNC) co_return results;
        if (status == PGRES_FATAL_ERROR && is_fatal(r.get())) co_return platform::unexpected(c.result_error(r.get()));
        results.push_back(std::move(r));
    }
}

Error skipped() { return client_error("not run: an earlier statement of the pipeline failed", false); }

// libpq sends a text parameter up to its first NUL, so a text holding one
// would be stored cut short. The server's own refusal of such a text instead.
bool holds_nul(const Params& params) {
    return std::any_of(params.begin(), params.end(), [](const Param& p) {
        return p.text() && p.text()->find('\0') != std::string::npos;
    });
}
Error nul_refused() { return Error{"invalid byte sequence for encoding \"UTF8\": 0x00", "22021", false}; }

// The statement's answer from its results ([Parse], Execute), taken from
// `results` at `next`. A statement the server prepared joins the cache,
// whatever its execution did: prepared statements outlive a rolled-back
// transaction.
Result<QueryResult> statement_answer(ConnectionImpl& c, Sent& sent, std::vector<ResultPtr>& results,
                                     std::size_t& next) {
    auto take = [&]() -> PGresult* { return next < results.size() ? results[next++].get() : nullptr; };
    if (sent.preparing) {
        const PGresult* prepared = take();
        if (!prepared) return platform::unexpected(c.lost());
        if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
            take();  // the execution, skipped
            if (PQresultStatus(prepared) == PGRES_PIPELINE_ABORTED) return platform::unexpected(skipped());
            return platform::unexpected(c.result_error(prepared));
        }
        c.statements.emplace(std::move(sent.new_sql), std::move(sent.new_name));
    }
    if (next >= results.size()) return platform::unexpected(c.lost());
    ResultPtr executed = std::move(results[next++]);
    switch (PQresultStatus(executed.get())) {
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            break;
        case PGRES_PIPELINE_ABORTED:
            return platform::unexpected(skipped());
        case PGRES_FATAL_ERROR: {
            Error e = c.result_error(executed.get());
            // A schema change can invalidate a cached plan ("cached plan must not
            // change result type"); the statement is prepared afresh next time.
            if (e.sqlstate == "0A000") {
                if (auto cached = c.statements.find(sent.sql); cached != c.statements.end()) c.statements.erase(cached);
            }
            return platform::unexpected(std::move(e));
        }
        default:
            return platform::unexpected(c.unexpected_status(executed.get()));
    }
    return QueryResult(std::shared_ptr<const pg_result>(executed.release(), ResultDeleter()));
}

// The pipeline step shared by one statement and many: prepare each if needed
// and queue its execution, sync, flush, then collect the pipeline's results
// and answer each statement from its own. One round trip for all.
asio::awaitable<void> run_statements(ConnectionImpl& c, std::span<const StatementRef> statements,
                                     std::vector<Result<QueryResult>>& answers) {
    answers.clear();
    answers.reserve(statements.size());
    auto fail_rest = [&](const Error& e) {
        while (answers.size() < statements.size()) answers.push_back(platform::unexpected(e));
    };
    c.failed_unsent = true;
    if (!c.usable()) {
        fail_rest(c.unusable());
        co_return;
    }
    // Refused before anything is sent: the first such statement fails, the others are not run.
    if (auto bad = std::find_if(statements.begin(), statements.end(),
                                [](const StatementRef& s) { return holds_nul(*s.params); });
        bad != statements.end()) {
        const auto at = static_cast<std::size_t>(bad - statements.begin());
        for (std::size_t i = 0; i < statements.size(); ++i) {
            answers.push_back(platform::unexpected(i == at ? nul_refused() : skipped()));
        }
        co_return;
    }
    // A server that stops answering must not hold the caller (or this connection) for ever.
    const auto limit = c.limit(c.limits.answer);

    std::vector<Sent> sent(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (!send_statement(c, statements[i], sent[i])) {
            fail_rest(c.lost());
            co_return;
        }
        // From here on the statements may reach the server.
        c.failed_unsent = false;
    }
    if (!PQpipelineSync(c.conn)) {
        fail_rest(c.lost());
        co_return;
    }
    flushed_pipelines.fetch_add(1, std::memory_order_relaxed);
    if (!co_await c.flush()) {
        fail_rest(c.wait_failed());
        co_return;
    }

    auto results = co_await collect_results(c);
    if (!results) {
        fail_rest(results.error());
        co_return;
    }
    std::size_t next = 0;
    for (auto& s : sent) answers.push_back(statement_answer(c, s, *results, next));
}

}  // namespace

const Error* first_failure(const std::vector<Result<QueryResult>>& answers, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < answers.size() && i <= last; ++i) {
        if (!answers[i]) return &answers[i].error();
    }
    return nullptr;
}

std::uint64_t round_trips() { return flushed_pipelines.load(std::memory_order_relaxed); }

// One round trip per statement.
asio::awaitable<Result<QueryResult>> Connection::query(std::string_view sql, const Params& params) {
    const StatementRef statement{sql, &params};
    std::vector<Result<QueryResult>> answers;
    co_await run_statements(*impl_, std::span(&statement, 1), answers);
    co_return std::move(answers.front());
}

asio::awaitable<std::vector<Result<QueryResult>>> Connection::run(const Pipeline& pipeline) {
    std::vector<StatementRef> statements;
    statements.reserve(pipeline.statements_.size());
    for (const auto& [sql, params] : pipeline.statements_) statements.push_back({sql, &params});
    std::vector<Result<QueryResult>> answers;
    co_await run_statements(*impl_, statements, answers);
    co_return answers;
}

asio::awaitable<Result<QueryResult>> Connection::query_owned(std::string_view sql, Params params) {
    co_return co_await query(sql, params);
}

asio::awaitable<Result<Unit>> Connection::execute_script(std::string_view sql) {
    ConnectionImpl& c = *impl_;
    c.failed_unsent = true;
    if (!c.usable()) co_return platform::unexpected(c.unusable());
    // A server that stops answering must not hold the caller (or this connection) for ever.
    const auto limit = c.limit(c.limits.answer);
    // Several statements in one string need the simple-query protocol, which
    // pipeline mode does not allow; leaving it is a client-side switch.
    const std::string text(sql);
    if (PQexitPipelineMode(c.conn) != 1 || !PQsendQuery(c.conn, text.c_str())) {
        co_return platform::unexpected(c.lost());
    }
    c.failed_unsent = false;
    flushed_pipelines.fetch_add(1, std::memory_order_relaxed);
    if (!co_await c.flush()) co_return platform::unexpected(c.wait_failed());

    std::optional<Error> first_error;
    for (;;) {
        if (!co_await c.result_ready()) co_return platform::unexpected(c.wait_failed());
        ResultPtr r(PQgetResult(c.conn));
        if (!r) break;
        switch (PQresultStatus(r.get())) {
            case PGRES_TUPLES_OK:
            case PGRES_COMMAND_OK:
            case PGRES_EMPTY_QUERY:
                break;
            case PGRES_FATAL_ERROR:
                if (!first_error) first_error = c.result_error(r.get());
                if (c.broken) co_return platform::unexpected(std::move(*first_error));
                break;
            default:
                co_return platform::unexpected(c.unexpected_status(r.get()));
        }
    }
    if (PQenterPipelineMode(c.conn) != 1) co_return platform::unexpected(c.lost());
    if (first_error) co_return platform::unexpected(std::move(*first_error));
    co_return Unit{};
}

}  // namespace platform::pg
