// Internal to the HTTP layer: reading a request off a connection
// (request_reader.cpp) and writing its answer (answer.cpp).
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "platform/http/beast_io.h"
#include "platform/http/connection.h"

namespace platform::http::detail {

// A request read whole, or with its body left unread for being too large.
struct IncomingRequest {
    BeastRequest message;  // kept for a WebSocket hand-over
    Request request;
    bool too_large = false;  // the body was not read: the connection closes after the answer
};

// Waits, idle, for the first bytes of a request; false when the connection
// ended meanwhile (closed by the client, by the deadline, or by the table to
// make room).
asio::awaitable<bool> await_request(Connection& connection, boost::beast::flat_buffer& buffer,
                                    const ServerOptions& options);

// Reads the request whose first bytes are in `buffer`. Nothing when the
// connection is to end: a request that could not be read was answered
// (400, 413, 414, 431) and the connection closed, or the connection was lost.
asio::awaitable<std::optional<IncomingRequest>> read_request(Connection& connection,
                                                              boost::beast::flat_buffer& buffer,
                                                              const ServerOptions& options);

// Writes an answer (its head only for HEAD). `scratch` holds the head, and
// keeps its room from one answer to the next.
asio::awaitable<void> write_response(Connection& connection, const Response& res, bool head, bool keep_alive,
                                     std::chrono::milliseconds deadline, std::string& scratch,
                                     boost::beast::error_code& ec);

// Ends a connection whose request was left partly unread: stop sending, read
// and drop what the client still sends (bounded in bytes and in time), then
// close. Closing with unread bytes would reset the connection, and the reset
// can destroy the answer before the client has read it.
asio::awaitable<void> close_after_unread_request(Connection& connection, std::chrono::milliseconds deadline);

// Answers a request that cannot be read on, then ends the connection.
asio::awaitable<void> refuse(Connection& connection, unsigned status, const ServerOptions& options);

}  // namespace platform::http::detail
