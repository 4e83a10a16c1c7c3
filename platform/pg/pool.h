// A bounded pool of connections, lent out one coroutine at a time.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pg/connection.h"

namespace platform::pg {

struct PoolOptions {
    std::size_t max_connections = 10;
    // The longest wait for a free connection when all are in use; zero means no limit.
    std::chrono::milliseconds acquire_timeout{5000};
    ConnectionLimits limits;
};

// A connection borrowed from the pool; goes back (or is dropped when broken) on destruction.
class Lease {
public:
    Lease() = default;
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) noexcept;
    ~Lease();

    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_.get(); }

private:
    void release();
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    // Opens the pool and one first connection, so a bad address fails here.
    static asio::awaitable<Result<std::shared_ptr<Pool>>> open(asio::any_io_executor ex, std::string uri,
                                                                PoolOptions options = {});

    // Waits (without blocking a thread) until a connection is free, at most
    // the pool's acquire_timeout.
    asio::awaitable<Result<Lease>> acquire();

    // Convenience: acquire, run one statement, release.
    asio::awaitable<Result<QueryResult>> query(std::string_view sql, const Params& params = {});
    template <class... Args>
        requires ParamValues<Args...>
    asio::awaitable<Result<QueryResult>> query(std::string_view sql, Args&&... args) {
        return query_owned(sql, make_params(std::forward<Args>(args)...));
    }

    // Internal: the pool's shared state, reachable only through the implementation.
    struct State;
    explicit Pool(std::shared_ptr<State> state);
    ~Pool();
    void give_back(std::unique_ptr<Connection> conn);

private:
    asio::awaitable<Result<QueryResult>> query_owned(std::string_view sql, Params params);
    std::shared_ptr<State> state_;
};

using PoolHandle = std::shared_ptr<Pool>;

}  // namespace platform::pg
