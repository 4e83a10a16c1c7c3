// A request waiting for its answer, which another thread gives: the intake's
// consumer once the message is handled or held, or the queue's deadline
// timer, whichever is first.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>

#include "src/api/data_interface/resumption.h"

namespace tolvane_backend::api::data_interface {

class PendingAnswer : public std::enable_shared_from_this<PendingAnswer> {
public:
    // Waits until give(); answers what the first give() said. Called once.
    boost::asio::awaitable<bool> wait();

    // From any thread; only the first call counts. The waiting request
    // resumes (in place when this thread runs its executor, else as the
    // continuation of this thread's work), or does not wait at all when it
    // has not begun to. Never under a lock the request may take.
    void give(bool value);

private:
    template <class Handler>
    void start(Handler handler);

    std::mutex mutex_;  // over given_ and waiting_, never across a co_await
    std::optional<bool> given_;
    Resumption<bool> waiting_;  // while the coroutine waits
};

template <class Handler>
void PendingAnswer::start(Handler handler) {
    Resumption<bool> resume(std::move(handler));
    std::unique_lock lock(mutex_);
    if (given_) {
        const bool value = *given_;
        lock.unlock();
        resume.next(value);
        return;
    }
    waiting_ = std::move(resume);
}

}  // namespace tolvane_backend::api::data_interface
