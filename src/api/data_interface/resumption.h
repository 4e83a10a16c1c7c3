// A suspended coroutine's completion handler, kept (whatever its type) until
// another thread resumes it.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>

#include <memory>
#include <utility>

#include "platform/common/runtime.h"

namespace tolvane_backend::api::data_interface {

template <class... Args>
class Resumption {
public:
    Resumption() = default;
    template <class Handler>
    explicit Resumption(Handler handler) : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

    explicit operator bool() const { return impl_ != nullptr; }

    // Whether the calling thread runs the coroutine's executor now.
    bool here() const { return platform::running_in_this_thread(impl_->executor()); }

    // On the handler's own executor: resumes the coroutine in place.
    void now(Args... args) {
        auto impl = std::move(impl_);
        impl->call(std::move(args)...);
    }

    // From any thread: resumes the coroutine in place when the calling thread
    // runs its executor now (as a dispatch would), otherwise as next() does.
    // Never call it under a lock the coroutine may take.
    void resume(Args... args) {
        if (here()) {
            now(std::move(args)...);
        } else {
            next(std::move(args)...);
        }
    }

    // From any thread: resumes the coroutine on its own executor, never
    // inside this call, as the continuation of the calling thread's work: a
    // thread of the same event loop takes it up once its handler returns,
    // rather than waking another. (From another event loop it is an ordinary
    // post.)
    void next(Args... args) {
        namespace execution = boost::asio::execution;
        auto ex = boost::asio::prefer(boost::asio::require(impl_->executor(), execution::blocking.never),
                                      execution::relationship.continuation);
        ex.execute([impl = std::move(impl_), ... args = std::move(args)]() mutable { impl->call(std::move(args)...); });
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call(Args... args) = 0;
        virtual boost::asio::any_io_executor executor() const = 0;
    };
    template <class Handler>
    struct Impl final : Base {
        explicit Impl(Handler h) : handler(std::move(h)) {}
        void call(Args... args) override { std::move(handler)(std::move(args)...); }
        boost::asio::any_io_executor executor() const override { return boost::asio::get_associated_executor(handler); }
        Handler handler;
    };

    std::unique_ptr<Base> impl_;
};

}  // namespace tolvane_backend::api::data_interface
