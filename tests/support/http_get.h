// A plain HTTP/1.1 GET to the server binary on 127.0.0.1:3000, for black-box tests.
#pragma once

#include <string>

namespace test_support {

// One GET over a fresh connection to 127.0.0.1:3000; the whole answer as
// sent (status line, headers, body), or "" when none.
std::string http_get(const std::string& target);

}  // namespace test_support
