// The connection's state: its end, its errors as values, its liveness.
#include "platform/pg/connection_impl.h"

#include <poll.h>

namespace platform::pg {

ConnectionImpl::ConnectionImpl(asio::any_io_executor ex, ConnectionLimits limits)
    : socket(ex), timer(ex), limits(limits), watch(std::make_shared<Watch>()) {
    watch->socket = &socket;
}

ConnectionImpl::~ConnectionImpl() {
    {
        std::lock_guard lock(watch->mutex);
        watch->socket = nullptr;
    }
    // The descriptor belongs to libpq: detach it before PQfinish closes it.
    if (socket.is_open()) socket.release();
    if (conn) PQfinish(conn);
}

std::string_view ConnectionImpl::password() const {
    const char* p = conn ? PQpass(conn) : nullptr;
    return p ? std::string_view(p) : std::string_view();
}

Error ConnectionImpl::lost() {
    broken = true;
    std::string text = conn ? one_line(PQerrorMessage(conn)) : std::string();
    if (text.empty()) text = "connection to the database lost";
    scrub(text, password());
    return client_error(std::move(text), true);
}

// libpq's last message may be an older statement's error, so it is quoted
// only when the socket itself failed.
Error ConnectionImpl::unusable() {
    if (conn && PQstatus(conn) == CONNECTION_BAD) return lost();
    broken = true;
    return client_error("connection to the database was closed", true);
}

Error ConnectionImpl::result_error(const PGresult* res) {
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

Error ConnectionImpl::unexpected_status(const PGresult* res) {
    broken = true;
    return client_error(std::string("unexpected result from the database: ") + PQresStatus(PQresultStatus(res)), true);
}

void ConnectionImpl::on_notice(void* arg, const PGresult* res) {
    // Notices are not shown; a FATAL one while idle is the server closing the session.
    if (is_fatal(res)) static_cast<ConnectionImpl*>(arg)->broken = true;
}

void ConnectionImpl::move_to(asio::any_io_executor ex) {
    // A limit's cancelled wait may still be queued on the old loop; it only
    // reads the watch, which no longer counts it.
    timer = asio::steady_timer(ex);
    std::lock_guard lock(watch->mutex);
    const bool attached = socket.is_open();
    if (attached) socket.release();
    socket = asio::posix::stream_descriptor(ex);
    if (attached) {
        boost::system::error_code ec;
        socket.assign(PQsocket(conn), ec);
        if (ec) broken = true;
    }
}

// Anything readable while idle is either noise (a parameter report) or the
// server's goodbye (a FATAL message, then end of stream).
bool ConnectionImpl::alive_when_idle() {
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

}  // namespace platform::pg
