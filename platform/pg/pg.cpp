#include "platform/pg/pg.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform::pg {

// ---------------------------------------------------------------------------
// Messages

namespace {

// libpq's messages span lines ("...failed: Connection refused\n\tIs the server
// running..."); callers log one line.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// The password must never reach a log, whatever libpq chose to quote.
void scrub(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
        text.replace(pos, secret.size(), "***");
    }
}

Error client_error(std::string message, bool connection_lost) {
    return Error{std::move(message), std::string(), connection_lost};
}

bool is_fatal(const PGresult* res) {
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    return severity && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0);
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// Heterogeneous lookup: the statement cache is probed with the caller's string_view, no copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// A cancel request costs a connection of its own, and libpq 15 only makes it
// blocking: it runs on a short-lived thread of its own, never on a worker. The
// connection is dropped anyway, so when several are already under way (a
// server that does not answer them either) the request is skipped and the
// server's statement_timeout ends the statement.
void cancel_in_background(PGconn* conn) {
    static std::atomic<int> running{0};
    constexpr int kMaxRunning = 4;
    if (running.fetch_add(1) >= kMaxRunning) {
        --running;
        return;
    }
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel) {
        --running;
        return;
    }
    try {
        std::thread([cancel] {
            char ignored[256];
            PQcancel(cancel, ignored, sizeof ignored);
            PQfreeCancel(cancel);
            --running;
        }).detach();
    } catch (const std::system_error&) {
        PQfreeCancel(cancel);
        --running;
    }
}

std::string millis(std::chrono::milliseconds limit) { return std::to_string(limit.count()) + " ms"; }

}  // namespace

// ---------------------------------------------------------------------------
// Connection state

namespace {

// The running time limit of a connection. Its timer fires on any thread, so it
// reaches the socket only through here, under the mutex: it marks the limit as
// passed and cancels the socket's pending wait.
struct Watch {
    std::mutex mutex;
    asio::posix::stream_descriptor* socket = nullptr;  // null once the connection is gone
    std::uint64_t generation = 0;
    std::uint64_t armed = 0;  // generation of the running limit, 0 for none
    bool expired = false;
};

}  // namespace

class ConnectionImpl {
public:
    ConnectionImpl(asio::any_io_executor ex, ConnectionLimits limits)
        : socket(ex), timer(ex), limits(limits), watch(std::make_shared<Watch>()) {
        watch->socket = &socket;
    }
    ~ConnectionImpl() {
        {
            std::lock_guard lock(watch->mutex);
            watch->socket = nullptr;
        }
        // The descriptor belongs to libpq: detach it before PQfinish closes it.
        if (socket.is_open()) socket.release();
        if (conn) PQfinish(conn);
    }
    ConnectionImpl(const ConnectionImpl&) = delete;
    ConnectionImpl& operator=(const ConnectionImpl&) = delete;

    PGconn* conn = nullptr;
    asio::posix::stream_descriptor socket;  // assigned, released and waited on only under watch->mutex
    asio::steady_timer timer;
    const ConnectionLimits limits;
    std::shared_ptr<Watch> watch;
    // SQL text -> server-side statement name.
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> statements;
    unsigned next_statement = 0;
    bool broken = false;
    // The last failure happened before any byte of the statement left: a retry cannot run it twice.
    bool failed_unsent = false;

    bool usable() const { return !broken && conn && PQstatus(conn) == CONNECTION_OK; }

    // Fit to be handed out again: alive and outside any transaction.
    bool reusable() const { return usable() && PQtransactionStatus(conn) == PQTRANS_IDLE; }

    std::string_view password() const {
        const char* p = conn ? PQpass(conn) : nullptr;
        return p ? std::string_view(p) : std::string_view();
    }

    // The connection's own failure (lost socket, libpq refusal), as an error value.
    Error lost() {
        broken = true;
        std::string text = conn ? one_line(PQerrorMessage(conn)) : std::string();
        if (text.empty()) text = "connection to the database lost";
        scrub(text, password());
        return client_error(std::move(text), true);
    }

    // Refusal to use a connection already known to be dead. libpq's last
    // message may be an older statement's error, so it is quoted only when the
    // socket itself failed.
    Error unusable() {
        if (conn && PQstatus(conn) == CONNECTION_BAD) return lost();
        broken = true;
        return client_error("connection to the database was closed", true);
    }

    // A failed result as an error value; a FATAL one means the server is closing this connection.
    Error result_error(const PGresult* res) {
        const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
        const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        std::string text;
        if (primary) {
            text = primary;  // the server's own words, verbatim
        } else {
            // Made up by libpq (lost connection and the like).
            text = one_line(PQresultErrorMessage(res));
            if (text.empty()) text = one_line(PQerrorMessage(conn));
            scrub(text, password());
        }
        bool gone = is_fatal(res) || PQstatus(conn) != CONNECTION_OK;
        if (gone) broken = true;
        return Error{std::move(text), state ? state : "", gone};
    }

    // Cheap liveness test of an idle connection, without a round trip: anything
    // readable while idle is either noise (a parameter report) or the server's
    // goodbye (a FATAL message, then end of stream).
    bool alive_when_idle() {
        if (!reusable()) return false;
        for (int i = 0; i < 4; ++i) {
            pollfd p{PQsocket(conn), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !PQconsumeInput(conn)) {
                broken = true;
                return false;
            }
            PQisBusy(conn);  // parses what came; a FATAL notice marks the connection broken
            while (PGnotify* n = PQnotifies(conn)) PQfreemem(n);
            if (!reusable()) return false;
        }
        return true;
    }

    // Starts a time limit for the waits that follow; zero means none.
    void arm(std::chrono::milliseconds limit) {
        std::lock_guard lock(watch->mutex);
        watch->expired = false;
        watch->armed = 0;
        if (limit <= std::chrono::milliseconds::zero()) return;
        watch->armed = ++watch->generation;
        timer.expires_after(limit);
        timer.async_wait([w = watch, generation = watch->armed](const boost::system::error_code& ec) {
            if (ec) return;
            std::lock_guard lock(w->mutex);
            if (w->armed != generation || !w->socket) return;
            w->expired = true;
            boost::system::error_code ignored;
            if (w->socket->is_open()) w->socket->cancel(ignored);
        });
    }

    void disarm() {
        std::lock_guard lock(watch->mutex);
        watch->armed = 0;
        timer.cancel();
    }

    bool expired() {
        std::lock_guard lock(watch->mutex);
        return watch->expired;
    }

    // Ends the running limit when the step that armed it ends, however it ends.
    class Limit {
    public:
        explicit Limit(ConnectionImpl& c) : c_(c) {}
        Limit(const Limit&) = delete;
        ~Limit() { c_.disarm(); }

    private:
        ConnectionImpl& c_;
    };
    [[nodiscard]] Limit limit(std::chrono::milliseconds duration) {
        arm(duration);
        return Limit(*this);
    }

    // Waits until the socket is ready for `what`; an error when the wait failed
    // or the running limit passed (expired() tells which).
    asio::awaitable<boost::system::error_code> wait(asio::posix::stream_descriptor::wait_type what) {
        boost::system::error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
            [this, what](auto handler) {
                std::lock_guard lock(watch->mutex);
                if (!watch->expired && socket.is_open()) {
                    socket.async_wait(what, std::move(handler));
                    return;
                }
                auto ex = asio::get_associated_executor(handler, socket.get_executor());
                asio::post(ex, [h = std::move(handler)]() mutable {
                    h(boost::system::error_code(asio::error::operation_aborted));
                });
            },
            token);
        co_return ec;
    }

    // The descriptor libpq uses now, attached for waiting (or detached again).
    boost::system::error_code attach() {
        std::lock_guard lock(watch->mutex);
        boost::system::error_code ec;
        socket.assign(PQsocket(conn), ec);
        return ec;
    }
    void detach() {
        std::lock_guard lock(watch->mutex);
        if (socket.is_open()) socket.release();
    }

    // The failure of a wait for a statement's answer: the connection failed, or
    // the answer limit passed. A connection that does not answer is of no
    // further use (its state is unknown): its statement is cancelled and the
    // connection dropped.
    Error wait_failed() {
        if (!expired()) return lost();
        broken = true;
        if (PQstatus(conn) == CONNECTION_OK) cancel_in_background(conn);
        return client_error("the database did not answer within " + millis(limits.answer), true);
    }

    // Hands the queued request to the socket, waiting while it is full.
    asio::awaitable<bool> flush() {
        for (;;) {
            int r = PQflush(conn);  // also reads pending input, so a full pipe cannot deadlock
            if (r <= 0) co_return r == 0;
            const auto ec = co_await wait(asio::posix::stream_descriptor::wait_write);
            if (ec) co_return false;
        }
    }

    // Waits until PQgetResult can answer without blocking.
    asio::awaitable<bool> result_ready() {
        while (PQisBusy(conn)) {
            const auto ec = co_await wait(asio::posix::stream_descriptor::wait_read);
            if (ec || !PQconsumeInput(conn)) co_return false;
        }
        co_return true;
    }

    // COPY and the like have no place here; the session state is unknown afterwards.
    Error unexpected_status(const PGresult* res) {
        broken = true;
        return client_error(std::string("unexpected result from the database: ") + PQresStatus(PQresultStatus(res)),
                            true);
    }

    static void on_notice(void* arg, const PGresult* res) {
        // Notices are not shown; a FATAL one while idle is the server closing the session.
        if (is_fatal(res)) static_cast<ConnectionImpl*>(arg)->broken = true;
    }
};

// ---------------------------------------------------------------------------
// Param

namespace {

template <class Int>
std::string int_text(Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

template <class Int>
std::string array_literal(const std::vector<Int>& values) {
    std::string out;
    out.reserve(2 + values.size() * 4);
    out += '{';
    char buf[24];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        auto r = std::to_chars(buf, buf + sizeof buf, values[i]);
        out.append(buf, r.ptr);
    }
    out += '}';
    return out;
}

}  // namespace

Param::Param(std::int16_t v) : text_(int_text(v)) {}
Param::Param(std::int32_t v) : text_(int_text(v)) {}
Param::Param(std::int64_t v) : text_(int_text(v)) {}
Param::Param(std::uint16_t v) : text_(int_text(v)) {}
Param::Param(bool v) : text_(v ? "t" : "f") {}
Param::Param(double v) {
    if (std::isnan(v)) {
        text_ = "NaN";
    } else if (std::isinf(v)) {
        text_ = v > 0 ? "Infinity" : "-Infinity";
    } else {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
        text_ = std::string(buf, r.ptr);
    }
}
Param::Param(const std::vector<std::int16_t>& v) : text_(array_literal(v)) {}
Param::Param(const std::vector<std::int32_t>& v) : text_(array_literal(v)) {}
Param::Param(const std::vector<std::int64_t>& v) : text_(array_literal(v)) {}

// ---------------------------------------------------------------------------
// Reading values

namespace detail {
namespace {

template <class Num>
bool parse_number(std::string_view text, Num& out) {
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// One-dimensional integer array in text form: {1,-2,3} or {}.
template <class Int>
bool parse_array(std::string_view text, std::vector<Int>& out) {
    out.clear();
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, text.size() - 2);
    if (text.empty()) return true;
    out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    for (;;) {
        auto comma = text.find(',');
        Int v;
        if (!parse_number(text.substr(0, comma), v)) return false;  // also NULL and nested arrays
        out.push_back(v);
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

bool parse_text(std::string_view text, std::int16_t& out) { return parse_number(text, out); }
bool parse_text(std::string_view text, std::int32_t& out) { return parse_number(text, out); }
bool parse_text(std::string_view text, std::int64_t& out) { return parse_number(text, out); }
bool parse_text(std::string_view text, double& out) {
    // from_chars reads "NaN", "Infinity" and "-Infinity" as PostgreSQL writes them.
    return parse_number(text, out);
}
bool parse_text(std::string_view text, bool& out) {
    if (text == "t" || text == "true") return out = true, true;
    if (text == "f" || text == "false") return out = false, true;
    return false;
}
bool parse_text(std::string_view text, std::string& out) {
    out.assign(text);
    return true;
}
bool parse_text(std::string_view text, std::vector<std::int16_t>& out) { return parse_array(text, out); }
bool parse_text(std::string_view text, std::vector<std::int32_t>& out) { return parse_array(text, out); }
bool parse_text(std::string_view text, std::vector<std::int64_t>& out) { return parse_array(text, out); }

}  // namespace detail

int Row::columns() const { return PQnfields(res_.get()); }

std::optional<int> Row::find(std::string_view column_name) const {
    // Exact match: PQfnumber would fold case and allocate.
    const int n = PQnfields(res_.get());
    for (int c = 0; c < n; ++c) {
        if (column_name == PQfname(res_.get(), c)) return c;
    }
    return std::nullopt;
}

std::string_view Row::column_name(int col) const {
    const char* name = PQfname(res_.get(), col);
    return name ? std::string_view(name) : std::string_view();
}

bool Row::is_null(int col) const { return PQgetisnull(res_.get(), row_, col) == 1; }

std::string_view Row::raw(int col) const {
    return std::string_view(PQgetvalue(res_.get(), row_, col),
                            static_cast<std::size_t>(PQgetlength(res_.get(), row_, col)));
}

Error Row::column_error(int col, std::string_view what) const {
    std::string text = "column ";
    if (col >= 0 && col < columns()) {
        text += '"';
        text += column_name(col);
        text += '"';
    } else {
        text += std::to_string(col);
    }
    text += ' ';
    text += what;
    return client_error(std::move(text), false);
}

Error Row::conversion_error(int col, const char* type) const {
    constexpr std::size_t shown = 60;
    std::string_view value = raw(col);
    std::string what = "cannot be read as ";
    what += type;
    what += ": \"";
    what += value.substr(0, shown);
    if (value.size() > shown) what += "...";
    what += '"';
    return column_error(col, what);
}

QueryResult::QueryResult(std::shared_ptr<const pg_result> res)
    : res_(std::move(res)), rows_(res_ ? static_cast<std::size_t>(PQntuples(res_.get())) : 0) {}

std::uint64_t QueryResult::affected() const {
    if (!res_) return 0;
    // PQcmdTuples also counts the rows of SELECT, FETCH and others: those affect nothing.
    const std::string_view command = PQcmdStatus(const_cast<PGresult*>(res_.get()));
    constexpr std::string_view writes[] = {"INSERT ", "UPDATE ", "DELETE ", "MERGE "};
    if (std::none_of(std::begin(writes), std::end(writes), [&](std::string_view w) { return command.starts_with(w); })) {
        return 0;
    }
    const char* text = PQcmdTuples(const_cast<PGresult*>(res_.get()));
    std::uint64_t n = 0;
    std::from_chars(text, text + std::strlen(text), n);
    return n;
}

// ---------------------------------------------------------------------------
// Connection

Connection::Connection(std::unique_ptr<ConnectionImpl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

bool Connection::is_broken() const { return !impl_->usable(); }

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

// One round trip per statement. A statement new to this connection is
// prepared in the same pipeline as its execution: Parse, Bind, Execute, Sync.
asio::awaitable<Result<QueryResult>> Connection::query(std::string_view sql, const Params& params) {
    ConnectionImpl& c = *impl_;
    c.failed_unsent = true;
    if (!c.usable()) co_return platform::unexpected(c.unusable());
    // A server that stops answering must not hold the caller (or this connection) for ever.
    const auto limit = c.limit(c.limits.answer);

    const int count = static_cast<int>(params.size());
    const char* inline_values[16];
    std::vector<const char*> heap_values;
    const char** values = inline_values;
    if (params.size() > std::size(inline_values)) {
        heap_values.resize(params.size());
        values = heap_values.data();
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& text = params[i].text();
        values[i] = text ? text->c_str() : nullptr;
    }

    auto cached = c.statements.find(sql);
    const bool preparing = cached == c.statements.end();
    std::string new_sql;
    std::string new_name;
    const char* name;
    if (preparing) {
        new_sql.assign(sql);
        new_name = "s" + std::to_string(c.next_statement++);
        if (!PQsendPrepare(c.conn, new_name.c_str(), new_sql.c_str(), count, nullptr)) {
            co_return platform::unexpected(c.lost());
        }
        name = new_name.c_str();
    } else {
        name = cached->second.c_str();
    }
    if (!PQsendQueryPrepared(c.conn, name, count, values, nullptr, nullptr, 0)) {
        co_return platform::unexpected(c.lost());
    }
    // From here on the statement may reach the server.
    c.failed_unsent = false;
    if (!PQpipelineSync(c.conn)) co_return platform::unexpected(c.lost());
    if (!co_await c.flush()) co_return platform::unexpected(c.wait_failed());

    // Results in order: [Parse], Execute, each followed by a null; then the sync point.
    ResultPtr prepared;
    ResultPtr executed;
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
        if (status == PGRES_PIPELINE_SYNC) break;
        if (status == PGRES_FATAL_ERROR && is_fatal(r.get())) co_return platform::unexpected(c.result_error(r.get()));
        if (preparing && !prepared) {
            prepared = std::move(r);
        } else if (!executed) {
            executed = std::move(r);
        }
    }

    if (preparing) {
        if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
            if (!prepared) co_return platform::unexpected(c.lost());
            co_return platform::unexpected(c.result_error(prepared.get()));
        }
        // Prepared statements outlive a rolled-back transaction, so this holds whatever follows.
        cached = c.statements.emplace(std::move(new_sql), std::move(new_name)).first;
    }
    if (!executed) co_return platform::unexpected(c.lost());
    switch (PQresultStatus(executed.get())) {
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            break;
        case PGRES_FATAL_ERROR: {
            Error e = c.result_error(executed.get());
            // A schema change can invalidate a cached plan ("cached plan must not
            // change result type"); the statement is prepared afresh next time.
            if (e.sqlstate == "0A000") c.statements.erase(cached);
            co_return platform::unexpected(std::move(e));
        }
        default:
            co_return platform::unexpected(c.unexpected_status(executed.get()));
    }
    co_return QueryResult(std::shared_ptr<const pg_result>(executed.release(), ResultDeleter()));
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

// ---------------------------------------------------------------------------
// Pool

namespace {

// A coroutine suspended in acquire(), waiting for a connection or for the
// right to open one (a null connection), until its deadline.
struct Waiter {
    virtual ~Waiter() = default;
    // `granted` false: the deadline passed first.
    virtual void complete(std::unique_ptr<Connection> conn, bool granted) = 0;

    std::uint64_t id = 0;
    std::unique_ptr<asio::steady_timer> deadline;  // destroyed with the waiter, which cancels it
};

template <class Handler>
struct WaiterFor final : Waiter {
    WaiterFor(Handler&& h, const asio::any_io_executor& fallback)
        : handler(std::move(h)),
          executor(asio::get_associated_executor(handler, fallback)),
          work(asio::prefer(executor, asio::execution::outstanding_work.tracked)) {}

    void complete(std::unique_ptr<Connection> conn, bool granted) override {
        // Run on the waiter's own executor, never inside the caller's lock or stack.
        asio::post(executor, [h = std::move(handler), c = std::move(conn), granted]() mutable {
            std::move(h)(std::move(c), granted);
        });
    }

    Handler handler;
    asio::associated_executor_t<Handler, asio::any_io_executor> executor;
    asio::any_io_executor work;  // keeps the io_context running while the coroutine waits
};

}  // namespace

struct Pool::State {
    asio::any_io_executor executor;
    std::string uri;
    std::size_t max_connections;
    std::chrono::milliseconds acquire_timeout;
    ConnectionLimits limits;

    std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> idle;   // most recently used last
    std::size_t counted = 0;                         // open or being opened
    std::deque<std::unique_ptr<Waiter>> waiters;     // non-empty only while idle is empty
    std::uint64_t last_waiter = 0;

    // Under the lock: an idle connection, or the right to open one (true with a
    // null connection), or nothing (false).
    bool take(std::unique_ptr<Connection>& conn) {
        if (!idle.empty()) {
            conn = std::move(idle.back());
            idle.pop_back();
            return true;
        }
        if (counted < max_connections) {
            ++counted;
            return true;
        }
        return false;
    }

    // The deadline of waiter `id` passed: it leaves the queue empty-handed,
    // unless a connection reached it first.
    void expire(std::uint64_t id) {
        std::unique_ptr<Waiter> late;
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(waiters.begin(), waiters.end(), [id](const auto& w) { return w->id == id; });
            if (it == waiters.end()) return;
            late = std::move(*it);
            waiters.erase(it);
        }
        late->complete(nullptr, false);
    }
};

Pool::Pool(std::shared_ptr<State> state) : state_(std::move(state)) {}
Pool::~Pool() = default;

asio::awaitable<Result<std::shared_ptr<Pool>>> Pool::open(asio::any_io_executor ex, std::string uri,
                                                           PoolOptions options) {
    auto first = co_await Connection::open(ex, uri, options.limits);
    if (!first) co_return platform::unexpected(std::move(first).error());
    auto state = std::make_shared<State>();
    state->executor = ex;
    state->uri = std::move(uri);
    state->max_connections = std::max<std::size_t>(options.max_connections, 1);
    state->acquire_timeout = options.acquire_timeout;
    state->limits = options.limits;
    state->counted = 1;
    state->idle.push_back(std::move(*first));
    co_return std::make_shared<Pool>(std::move(state));
}

asio::awaitable<Result<Lease>> Pool::acquire() {
    auto self = shared_from_this();
    State& st = *state_;
    std::unique_ptr<Connection> conn;
    bool got;
    {
        std::lock_guard lock(st.mutex);
        got = st.take(conn);
    }
    if (!got) {
        // The decision is taken again under the lock in the initiation: a
        // connection given back in between must not be missed.
        // Named first: g++ 12 frees a by-value capture twice when the closure is
        // built inside the co_await expression.
        auto wait_in_line = [state = state_](auto handler) {
            State& st = *state;
            std::unique_ptr<Connection> now;
            std::unique_lock lock(st.mutex);
            if (st.take(now)) {
                lock.unlock();
                WaiterFor<decltype(handler)>(std::move(handler), st.executor).complete(std::move(now), true);
                return;
            }
            auto waiter = std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler), st.executor);
            waiter->id = ++st.last_waiter;
            if (st.acquire_timeout > std::chrono::milliseconds::zero()) {
                waiter->deadline = std::make_unique<asio::steady_timer>(st.executor, st.acquire_timeout);
                waiter->deadline->async_wait([state, id = waiter->id](const boost::system::error_code& ec) {
                    if (!ec) state->expire(id);
                });
            }
            st.waiters.push_back(std::move(waiter));
        };
        std::tie(conn, got) =
            co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::unique_ptr<Connection>, bool)>(
                std::move(wait_in_line), asio::use_awaitable);
        if (!got) {
            co_return platform::unexpected(
                client_error("no database connection free within " + millis(st.acquire_timeout), false));
        }
    }

    // A connection that died while idle (server restart, idle kill) is replaced here.
    while (conn && !conn->impl_->alive_when_idle()) {
        conn.reset();  // its place in the count is ours now
        std::lock_guard lock(st.mutex);
        if (!st.idle.empty()) {
            conn = std::move(st.idle.back());
            st.idle.pop_back();
            --st.counted;  // taking a counted connection: give the dead one's place up
        }
    }
    if (!conn) {
        auto opened = co_await Connection::open(st.executor, st.uri, st.limits);
        if (!opened) {
            give_back(nullptr);  // hands the place on to a waiter, who will try too
            co_return platform::unexpected(std::move(opened).error());
        }
        conn = std::move(*opened);
    }
    co_return Lease(std::move(self), std::move(conn));
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
    State& st = *state_;
    const bool reusable = conn && conn->impl_->reusable();
    std::unique_ptr<Waiter> waiter;
    {
        std::lock_guard lock(st.mutex);
        if (!st.waiters.empty()) {
            waiter = std::move(st.waiters.front());
            st.waiters.pop_front();
        } else if (reusable) {
            st.idle.push_back(std::move(conn));
        } else {
            --st.counted;
        }
    }
    // A broken connection's place passes to the waiter, who opens a fresh one.
    if (waiter) waiter->complete(reusable ? std::move(conn) : nullptr, true);
    // A dropped connection closes here, outside the lock.
}

asio::awaitable<Result<QueryResult>> Pool::query(std::string_view sql, const Params& params) {
    for (int attempt = 0;; ++attempt) {
        auto lease = co_await acquire();
        if (!lease) co_return platform::unexpected(std::move(lease).error());
        auto result = co_await (*lease)->query(sql, params);
        // Retried only when nothing was sent: the statement cannot have run.
        if (result || attempt > 0 || !result.error().connection_lost || !(*lease)->impl_->failed_unsent) {
            co_return result;
        }
    }
}

asio::awaitable<Result<QueryResult>> Pool::query_owned(std::string_view sql, Params params) {
    co_return co_await query(sql, params);
}

// ---------------------------------------------------------------------------
// Lease

Lease::Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Lease::Lease(Lease&& other) noexcept : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
    }
    return *this;
}

Lease::~Lease() { release(); }

void Lease::release() {
    if (pool_ && conn_) pool_->give_back(std::move(conn_));
    conn_.reset();
    pool_.reset();
}

// ---------------------------------------------------------------------------
// Transactions

asio::awaitable<Result<Lease>> detail::ConnectionAccess::begin(Pool& pool) {
    for (int attempt = 0;; ++attempt) {
        auto lease = co_await pool.acquire();
        if (!lease) co_return std::move(lease);
        auto begun = co_await (*lease)->query("BEGIN");
        if (begun) co_return std::move(lease);
        if (attempt > 0 || !begun.error().connection_lost) co_return platform::unexpected(std::move(begun).error());
    }
}

asio::awaitable<Result<Unit>> detail::ConnectionAccess::finish(Connection& conn, bool commit) {
    ConnectionImpl& c = *conn.impl_;
    // The server would answer COMMIT of a transaction spoilt by an earlier
    // (swallowed) error with a silent rollback: that is a failure, not success.
    if (commit && c.usable() && PQtransactionStatus(c.conn) != PQTRANS_INERROR) {
        auto done = co_await conn.query("COMMIT");
        if (!done) {
            if (c.usable() && PQtransactionStatus(c.conn) != PQTRANS_IDLE) (void)co_await conn.query("ROLLBACK");
            co_return platform::unexpected(std::move(done).error());
        }
        co_return Unit{};
    }
    // Rolling back; if that fails the connection is dropped when the lease ends.
    const bool spoilt = c.usable() && PQtransactionStatus(c.conn) == PQTRANS_INERROR;
    if (c.usable() && PQtransactionStatus(c.conn) != PQTRANS_IDLE) (void)co_await conn.query("ROLLBACK");
    if (!commit) co_return Unit{};
    if (spoilt) co_return platform::unexpected(Error{"transaction rolled back: a statement inside it failed", "25P02", false});
    co_return platform::unexpected(c.lost());
}

}  // namespace platform::pg
