// Beast, for the tests' own clients (HTTP and WebSocket), which read responses.
// In the sanitizer build g++ 12 reports false -Wmaybe-uninitialized warnings
// in the code of Beast's response parser (platform/common/sanitizer_library_headers.h
// says why); its headers are read here with that warning off, so include this
// before any other Beast header.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop
