// Engine.IO transports: the handshake, long-polling GET and POST, and the
// WebSocket, opened directly or upgrading a polling session.
#include "platform/socketio/engine.h"

#include "platform/common/runtime.h"

namespace platform::socketio {

namespace {

// The Engine.IO error body clients understand; 400 unless said otherwise.
Response engine_error(int code, std::string_view message, unsigned status = 400) {
    Response r;
    r.status = status;
    r.content_type = "application/json";
    r.body = "{\"code\":" + std::to_string(code) + ",\"message\":\"" + std::string(message) + "\"}";
    return r;
}

Response unknown_transport() { return engine_error(0, "Transport unknown"); }
Response unknown_session() { return engine_error(1, "Session ID unknown"); }
Response bad_handshake_method() { return engine_error(2, "Bad handshake method"); }
Response bad_request() { return engine_error(3, "Bad request"); }
Response unsupported_version() { return engine_error(5, "Unsupported protocol version"); }
// A refused handshake: the server is full for now, so 503 rather than 403.
Response too_many_sessions() { return engine_error(4, "Too many sessions", 503); }


Response polling_answer(std::string body) {
    Response r;
    r.body = std::move(body);
    r.content_type = "text/plain; charset=UTF-8";
    return r;
}

}  // namespace

// ---- long-polling

asio::awaitable<Response> Session::poll() {
    auto self = shared_from_this();
    bool overlap = false;
    {
        std::lock_guard lock(mu_);
        if (closed_) co_return unknown_session();
        if (transport_ != Transport::Polling) co_return bad_request();
        overlap = polling_;
        polling_ = true;
    }
    if (overlap) {
        // Two GETs at once: the client is confused; end the session (the first GET gets the close packet).
        close();
        co_return bad_request();
    }
    std::vector<Packet> batch;
    std::string body;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (closed_) {
                body = std::string(1, static_cast<char>(proto::EngineType::Close));
            } else if (!queue_.empty()) {
                queue_.take_all(batch);
                counted_ = 0;
            } else if (upgrading_ || transport_ != Transport::Polling) {
                // Ends the GET so that the client can pause polling and finish the upgrade.
                body = std::string(1, static_cast<char>(proto::EngineType::Noop));
            }
            if (!body.empty() || !batch.empty()) {
                polling_ = false;
                break;
            }
        }
        co_await park_until([this] {
            return closed_ || !queue_.empty() || upgrading_ || transport_ != Transport::Polling;
        });
    }
    if (!batch.empty()) {
        std::vector<std::string_view> texts;
        texts.reserve(batch.size());
        for (auto& p : batch) texts.emplace_back(*p);
        body = proto::encode_payload(texts);
    }
    co_return polling_answer(std::move(body));
}

Response Session::receive(const http::Request& request) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return unknown_session();
        if (transport_ != Transport::Polling) return bad_request();
    }
    if (request.body_too_large || request.body.size() > options_.max_payload) {
        close();
        return Response::empty(413);
    }
    auto packets = proto::decode_payload(request.body);
    if (!packets) {
        close();
        return bad_request();
    }
    for (auto& packet : *packets) on_packet(packet);
    Response r;
    r.body = "ok";
    r.content_type = "text/html";
    return r;
}

// ---- WebSocket

bool Session::can_upgrade() const {
    std::lock_guard lock(mu_);
    return !closed_ && transport_ == Transport::Polling && !upgrading_ && !probe_ws_;
}

asio::awaitable<void> Session::run_websocket(std::shared_ptr<http::WebSocket> ws) {
    {
        std::lock_guard lock(mu_);
        if (closed_) {  // closed before the WebSocket was attached: close() did not see it
            ws->close();
            co_return;
        }
        ws_ = ws;
    }
    auto self = shared_from_this();
    spawn(ws->get_executor(), "WebSocket writer", [self, ws] { return self->write_websocket(ws); });
    // The reader, in this task's own frame.
    for (;;) {
        auto message = co_await ws->read_message();
        if (!message) break;
        // Binary messages are attachments of client packets (emit with a
        // Buffer), which are ignored like the packets themselves.
        if (message->binary) continue;
        auto packet = proto::decode_packet(message->data);
        if (!packet) break;  // not Engine.IO: the client is broken
        on_packet(*packet);
        if (packet->type == proto::EngineType::Close) break;
    }
    close();
}

asio::awaitable<void> Session::write_websocket(std::shared_ptr<http::WebSocket> ws) {
    auto self = shared_from_this();
    for (;;) {
        Packet packet;
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (closed_) co_return;
                if (!queue_.empty()) {
                    auto entry = queue_.pop();
                    if (entry.counted) --counted_;
                    packet = std::move(entry.packet);
                    break;
                }
            }
            co_await park_until([this] { return closed_ || !queue_.empty(); });
        }
        auto written = co_await ws->write(*packet);
        if (!written) {
            close();
            co_return;
        }
    }
}

asio::awaitable<void> Session::upgrade(std::shared_ptr<http::WebSocket> ws) {
    auto self = shared_from_this();
    {
        // Registered before the probe is read: a client that never probes is
        // closed with the session, and cannot stack up WebSockets meanwhile.
        std::lock_guard lock(mu_);
        if (closed_ || transport_ != Transport::Polling || upgrading_ || probe_ws_) {
            ws->close();
            co_return;
        }
        probe_ws_ = ws;
    }
    auto abandon = [this, &ws] {
        std::lock_guard lock(mu_);
        upgrading_ = false;
        probe_ws_.reset();
        ws->close();
    };
    auto probe = co_await ws->read();
    if (!probe || *probe != "2probe") {
        abandon();
        co_return;
    }
    ParkedTask poll;
    {
        std::lock_guard lock(mu_);
        if (closed_) co_return;  // close() closed the probing WebSocket
        upgrading_ = true;
        poll = std::move(waiter_);
    }
    poll.resume();  // a pending GET answers with a noop

    if (!co_await ws->write("3probe")) {
        abandon();
        co_return;
    }
    auto message = co_await ws->read();
    auto packet = message ? proto::decode_packet(*message) : std::nullopt;
    if (!packet || packet->type != proto::EngineType::Upgrade) {
        abandon();
        co_return;
    }
    {
        std::lock_guard lock(mu_);
        if (closed_) co_return;
        transport_ = Transport::WebSocket;
        upgrading_ = false;
        probe_ws_.reset();
        poll = std::move(waiter_);
    }
    poll.resume();
    co_await run_websocket(std::move(ws));
}


asio::awaitable<std::optional<Response>> Engine::handle(http::FallbackContext& context) {
    auto& request = context.request();
    if (!request.path.starts_with(options.path)) co_return std::nullopt;
    auto query = proto::parse_query(request.query);
    if (query.eio != "4") co_return unsupported_version();
    if (query.transport == "websocket") {
        if (!context.is_websocket_upgrade()) co_return bad_request();
        co_return co_await websocket_request(context, query);
    }
    if (query.transport != "polling") co_return unknown_transport();
    if (context.is_websocket_upgrade()) co_return bad_request();

    if (!query.sid) {
        if (request.method != http::Method::Get) co_return bad_handshake_method();
        auto session = create_session(Transport::Polling);
        if (!session) co_return too_many_sessions();
        session->start();
        co_return polling_answer(proto::open_packet(
            {session->sid, true, options.ping_interval, options.ping_timeout, options.max_payload}));
    }
    auto session = find(*query.sid);
    if (!session) co_return unknown_session();
    if (request.method == http::Method::Get) co_return co_await session->poll();
    if (request.method == http::Method::Post) co_return session->receive(request);
    co_return bad_request();
}

asio::awaitable<Response> Engine::websocket_request(http::FallbackContext& context, const proto::Query& query) {
    std::shared_ptr<Session> session;
    const bool upgrade = query.sid.has_value();
    if (upgrade) {
        session = find(*query.sid);
        if (!session) co_return unknown_session();
        if (!session->can_upgrade()) co_return bad_request();
    } else {
        // Made before the handshake, so that a server that is full answers
        // with a refusal instead of upgrading. Started at once: should the
        // handshake never finish, the connect timeout still removes it.
        session = create_session(Transport::WebSocket);
        if (!session) co_return too_many_sessions();
        session->push(make_packet(
            proto::open_packet({session->sid, false, options.ping_interval, options.ping_timeout, options.max_payload})));
        session->start();
    }
    auto accepted = co_await context.accept_websocket();
    // From here on the HTTP layer ignores the answer; the connection is ours or gone.
    if (!accepted) {
        if (!upgrade) session->close();
        co_return bad_request();
    }
    std::shared_ptr<http::WebSocket> ws = std::move(*accepted);
    ws->set_read_limit(options.max_payload);
    if (upgrade) {
        session->spawn(ws->get_executor(), "WebSocket upgrade", [session, ws] { return session->upgrade(ws); });
    } else {
        session->spawn(ws->get_executor(), "WebSocket reader", [session, ws] { return session->run_websocket(ws); });
    }
    co_return Response::empty(101);
}

}  // namespace platform::socketio
