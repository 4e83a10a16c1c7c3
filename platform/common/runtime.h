// One event loop per processor: N io_contexts, each run by one thread of its
// own. What is placed on a context (a connection, its timers, its database
// connection) stays on that thread, so its completions never wake another
// thread; other threads reach it only by posting to its executor.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace platform {

namespace asio = boost::asio;

// Whether the calling thread is running handlers of `executor` right now: a
// single-threaded io_context's executor, or a strand (wrapped or not).
inline bool running_in_this_thread(const asio::any_io_executor& executor) {
    using Plain = asio::io_context::executor_type;
    using Tracked = asio::io_context::basic_executor_type<std::allocator<void>, 4>;
    if (auto* e = executor.target<Plain>()) return e->running_in_this_thread();
    if (auto* e = executor.target<Tracked>()) return e->running_in_this_thread();
    if (auto* e = executor.target<asio::strand<asio::any_io_executor>>()) return e->running_in_this_thread();
    if (auto* e = executor.target<asio::strand<Plain>>()) return e->running_in_this_thread();
    return false;
}

class Runtime {
public:
    // `threads` event loops (at least one). Each context is told it has one
    // thread, which spares Asio some work per operation; posting to it from
    // other threads stays safe.
    explicit Runtime(unsigned threads) {
        threads = std::max(1u, threads);
        for (unsigned i = 0; i < threads; ++i) {
            contexts_.push_back(std::make_unique<Loop>());
            work_.push_back(asio::make_work_guard(*contexts_.back()));
        }
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() {
        stop();
        join();
        // A handler left on one loop may own objects bound to another (a
        // session served on one thread, with its timers on its home thread):
        // every loop drops its handlers while all loops still exist, before
        // any is destroyed. Dropping a handler can queue more on another loop
        // (a coroutine unwinds through its own executor), hence the passes.
        for (std::size_t pass = 0; pass <= contexts_.size(); ++pass) {
            for (auto& c : contexts_) c->drop_handlers();
        }
    }

    unsigned size() const { return static_cast<unsigned>(contexts_.size()); }
    asio::any_io_executor executor(unsigned i) const { return contexts_[i]->get_executor(); }
    std::vector<asio::any_io_executor> executors() const {
        std::vector<asio::any_io_executor> out;
        for (const auto& c : contexts_) out.emplace_back(c->get_executor());
        return out;
    }
    // The contexts in turn, from any thread: spreads new connections evenly.
    asio::any_io_executor next_executor() {
        return executor(next_.fetch_add(1, std::memory_order_relaxed) % size());
    }

    // Runs every context on a thread of its own, in the background.
    void start() {
        for (auto& c : contexts_) threads_.emplace_back([ctx = c.get()] { ctx->run(); });
    }
    // Runs context 0 on the calling thread and the others on threads of their
    // own; returns once all have stopped.
    void run() {
        for (std::size_t i = 1; i < contexts_.size(); ++i) {
            threads_.emplace_back([ctx = contexts_[i].get()] { ctx->run(); });
        }
        contexts_[0]->run();
        join();
    }
    void stop() {
        for (auto& c : contexts_) c->stop();
    }
    // Waits for the threads start() began (after stop(), or once out of work).
    void join() {
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
        threads_.clear();
    }

private:
    struct Loop : asio::io_context {
        Loop() : asio::io_context(1) {}
        // Destroys the queued handlers and pending operations (repeatable).
        void drop_handlers() { shutdown(); }
    };

    std::vector<std::unique_ptr<Loop>> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::atomic<unsigned> next_{0};
};

}  // namespace platform
