/*
 * Suspends a request's coroutine until another thread gives the answer; given_ and waiting_, both
 * under mutex_, settle which side came first.
 */
#include "src/api/data_interface/pending_answer.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolvane_backend::api::data_interface {

namespace asio = boost::asio;

asio::awaitable<void> PendingAnswer::wait() {
    auto initiate = [self = shared_from_this()](auto handler) { self->start(std::move(handler)); };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
}

void PendingAnswer::give() {
    Resumption<> resume;
    {
        std::lock_guard lock(mutex_);
        if (given_) return;
        given_ = true;
        resume = std::move(waiting_);  // none: start() sees given_
    }
    // Outside the lock, since the resumed request may run in place on this thread.
    if (resume) resume.resume();
}

}  // namespace tolvane_backend::api::data_interface
