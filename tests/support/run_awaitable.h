// Runs a coroutine to its end on a private io_context (tests only).
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>

namespace test_support {

template <class F>
auto run_awaitable(F make) {
    boost::asio::io_context ctx;
    auto future = boost::asio::co_spawn(ctx, make(), boost::asio::use_future);
    ctx.run();
    return future.get();
}

}  // namespace test_support
