// The pool: acquiring a connection within its deadline, giving it back, and
// replacing connections that broke.
//
// Where connections live: each one is waited on through one event loop (its
// socket and its timer belong to that loop's io_context), so that its
// completions wake the thread that uses it. acquire() gives the caller, in
// this order, a free connection of the caller's own loop, a new one opened on
// that loop while the pool has room, any free connection, or one given back
// while it waits. A connection taken from another loop is idle (nothing of it
// is pending), and is moved onto the caller's loop before it is handed out:
// every connection is used only from the loop it lives on.
#include "platform/pg/pool.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/pg/connection_impl.h"

namespace platform::pg {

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

// The io_context behind an executor (a strand's is its inner one): the loop
// a connection lives on, or a caller runs on.
const asio::execution_context* loop_of(const asio::any_io_executor& ex) {
    return &asio::query(ex, asio::execution::context);
}

}  // namespace

struct Pool::State {
    std::string uri;
    std::size_t max_connections;
    std::chrono::milliseconds acquire_timeout;
    ConnectionLimits limits;

    std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> idle;   // most recently used last
    std::size_t counted = 0;                         // open or being opened
    std::deque<std::unique_ptr<Waiter>> waiters;     // non-empty only while idle is empty
    std::uint64_t last_waiter = 0;

    // Under the lock: an idle connection (the latest of loop `home` if any),
    // or the right to open one (true with a null connection), or nothing (false).
    bool take(const asio::execution_context* home, std::unique_ptr<Connection>& conn) {
        auto own = std::find_if(idle.rbegin(), idle.rend(),
                                [home](const auto& c) { return loop_of(c->impl_->executor()) == home; });
        if (own != idle.rend()) {
            conn = std::move(*own);
            idle.erase(std::next(own).base());
            return true;
        }
        if (counted < max_connections) {
            ++counted;
            return true;
        }
        if (!idle.empty()) {
            conn = std::move(idle.back());
            idle.pop_back();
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
    const auto here = co_await asio::this_coro::executor;
    const auto* home = loop_of(here);
    std::unique_ptr<Connection> conn;
    bool got;
    {
        std::lock_guard lock(st.mutex);
        got = st.take(home, conn);
    }
    if (!got) {
        // The decision is taken again under the lock in the initiation: a
        // connection given back in between must not be missed.
        // Named first: g++ 12 frees a by-value capture twice when the closure is
        // built inside the co_await expression.
        auto wait_in_line = [state = state_, here, home](auto handler) {
            State& st = *state;
            std::unique_ptr<Connection> now;
            std::unique_lock lock(st.mutex);
            if (st.take(home, now)) {
                lock.unlock();
                WaiterFor<decltype(handler)>(std::move(handler), here).complete(std::move(now), true);
                return;
            }
            auto waiter = std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler), here);
            waiter->id = ++st.last_waiter;
            if (st.acquire_timeout > std::chrono::milliseconds::zero()) {
                waiter->deadline = std::make_unique<asio::steady_timer>(here, st.acquire_timeout);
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
            Error late = client_error("no database connection free within " + millis(st.acquire_timeout), false);
            late.timed_out = true;
            co_return platform::unexpected(std::move(late));
        }
    }

    for (;;) {
        if (conn && loop_of(conn->impl_->executor()) != home) conn->impl_->move_to(here);
        // A connection that died while idle (server restart, idle kill) is replaced here.
        if (!conn || conn->impl_->alive_when_idle()) break;
        conn.reset();
        std::lock_guard lock(st.mutex);
        --st.counted;  // the dead one's place: there is room again, so take() cannot fail
        st.take(home, conn);
    }
    if (!conn) {
        auto opened = co_await Connection::open(here, st.uri, st.limits);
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

}  // namespace platform::pg

