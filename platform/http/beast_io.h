// Internal to the HTTP layer: what the server hands the WebSocket code.
// Only the layer's own .cpp files include this (it pulls in Beast).
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/http.h"

namespace platform::http::detail {

// Where a connection lives: it runs one handler at a time (the executor of a
// single-threaded event loop, or a strand).
using ConnectionExecutor = asio::any_io_executor;
using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

using BeastResponse = boost::beast::http::response<boost::beast::http::string_body>;

bool is_websocket_upgrade(const BeastRequest& request);

// Whether an upgrade request carries one Sec-WebSocket-Key, 16 bytes in base64.
bool has_valid_websocket_key(const BeastRequest& request);

// An answer as a Beast message (head only, with the body's length, for HEAD):
// the form every answer is written in, byte for byte.
BeastResponse beast_response(const Response& res, bool head, bool keep_alive);

// Completes the handshake on `socket` (whose executor is `executor`) and wraps the stream.
asio::awaitable<Expected<std::unique_ptr<WebSocket>, std::string>> accept_websocket(asio::ip::tcp::socket socket,
                                                                                     ConnectionExecutor executor,
                                                                                     BeastRequest request);

}  // namespace platform::http::detail
