// A request waiting for its answer, which comes either from another thread
// (the intake's consumer) or from the request's own deadline, whichever is
// first.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>

#include "src/api/data_interface/resumption.h"

namespace tolvane_backend::api::data_interface {

class PendingAnswer : public std::enable_shared_from_this<PendingAnswer> {
public:
    // `waiter`: the executor of the request that will wait().
    PendingAnswer(boost::asio::any_io_executor waiter, std::chrono::steady_clock::time_point deadline)
        : deadline_(std::move(waiter), deadline) {}

    // Waits until give() or the deadline; true when given. Called once.
    boost::asio::awaitable<bool> wait();

    // From any thread, at most once that counts: the waiting request resumes
    // (in place when this thread runs its executor, else as the continuation
    // of this thread's work), or does not wait at all when it has not begun
    // to. Never under a lock the request may take.
    void give();

private:
    template <class Handler>
    void start(Handler handler);

    // Armed once, by start(). When the answer comes first from another
    // thread it is left to run out (cancelling it from there would race with
    // its own thread, and wake it for nothing); from its own thread give()
    // cancels it.
    boost::asio::steady_timer deadline_;
    std::mutex mutex_;  // over given_ and waiting_, never across a co_await
    bool given_ = false;
    Resumption<bool> waiting_;  // while the coroutine waits
};

template <class Handler>
void PendingAnswer::start(Handler handler) {
    Resumption<bool> resume(std::move(handler));
    std::unique_lock lock(mutex_);
    if (given_) {
        lock.unlock();
        resume.next(true);
        return;
    }
    waiting_ = std::move(resume);
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        Resumption<bool> resume;
        {
            std::lock_guard lock(self->mutex_);
            resume = std::move(self->waiting_);
        }
        if (resume) resume.now(false);
    });
}

}  // namespace tolvane_backend::api::data_interface
