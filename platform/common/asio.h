// Include this before any Boost.Asio header. Boost 1.74's awaitable.hpp uses
// std::exchange without including <utility>, and with g++ 12's library no other
// header on the way brings it in.
#pragma once

#include <utility>
