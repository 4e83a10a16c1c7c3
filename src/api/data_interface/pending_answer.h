// A request waiting for its answer, which another thread gives: the intake's
// consumer once the message is handled or held, or the queue's deadline
// timer, whichever is first.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>

#include "src/api/data_interface/resumption.h"

namespace tolvane_backend::api::data_interface {

class PendingAnswer : public std::enable_shared_from_this<PendingAnswer> {
public:
    // Waits until give(). Called once.
    boost::asio::awaitable<void> wait();

    // From any thread; only the first call counts. The waiting request
    // resumes (in place when this thread runs its executor, else as the
    // continuation of this thread's work), or does not wait at all when it
    // has not begun to. Never under a lock the request may take.
    void give();

private:
    template <class Handler>
    void start(Handler handler);

    std::mutex mutex_;  // over given_ and waiting_, never across a co_await
    bool given_ = false;
    Resumption<> waiting_;  // while the coroutine waits
};

template <class Handler>
void PendingAnswer::start(Handler handler) {
    Resumption<> resume(std::move(handler));
    std::unique_lock lock(mutex_);
    if (given_) {
        lock.unlock();
        resume.next();
        return;
    }
    waiting_ = std::move(resume);
}

}  // namespace tolvane_backend::api::data_interface
