// Plain HTTP/1.1 exchanges with a server on 127.0.0.1, for black-box tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace test_support {

// One GET over a fresh connection to 127.0.0.1:3000; the whole answer as
// sent (status line, headers, body), or "" when none.
std::string http_get(const std::string& target);

// Sends `request` (written out in full: request line, headers, blank line and
// body; it should ask for "Connection: close") over a fresh connection to
// 127.0.0.1:`port` and returns everything read until the server closes, or
// until `timeout` passes without a byte.
std::string http_exchange(std::uint16_t port, const std::string& request,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace test_support
