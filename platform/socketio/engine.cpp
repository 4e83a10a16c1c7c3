// The socket.io server: the engine's table of sessions, and the layer it
// gives the HTTP server (a fallback) and the application (Io).
#include "platform/socketio/engine.h"

#include <boost/asio/strand.hpp>

#include <stdexcept>

namespace platform::socketio {

// ---------------------------------------------------------------- Engine

std::shared_ptr<Session> Engine::create_session(Transport transport) {
    // Built before the table lock is taken, so the lock covers only the cap check and the insert.
    auto session = std::make_shared<Session>(shared_from_this(), proto::new_sid(), transport, shard_here());
    {
        std::unique_lock lock(table_mu_);
        // Check and insert share one exclusive lock, so two opens cannot both take the last place:
        // with a cap of 100, the 101st gets null.
        if (sessions_.size() >= options.max_sessions) return nullptr;
        sessions_.emplace(session->sid, session);
    }
    // Only an admitted session joins its shard's list.
    session->enter_home();
    return session;
}

// The returned pointer shares ownership, so the session stays valid if it is removed meanwhile.
std::shared_ptr<Session> Engine::find(const std::string& sid) const {
    std::shared_lock lock(table_mu_);
    auto it = sessions_.find(sid);
    return it == sessions_.end() ? nullptr : it->second;
}

void Engine::remove(const std::string& sid) {
    std::unique_lock lock(table_mu_);
    sessions_.erase(sid);
}

// ---------------------------------------------------------------- public API

Layer create(std::vector<asio::any_io_executor> executors, Options options) {
    // shard_here() takes a remainder by the number of shards, which must not be zero.
    if (executors.empty()) throw std::invalid_argument("socketio::create needs at least one executor");
    auto engine = std::make_shared<Engine>(executors, std::move(options));
    http::Fallback fallback = [engine](http::FallbackContext& context) { return engine->handle(context); };
    return Layer{std::move(fallback), Io(engine)};
}

// The strand keeps the single shard's handlers from overlapping, even when several threads run the
// executor.
Layer create(asio::any_io_executor executor, Options options) {
    std::vector<asio::any_io_executor> one{asio::make_strand(executor)};
    return create(std::move(one), std::move(options));
}

}  // namespace platform::socketio
