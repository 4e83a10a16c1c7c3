// Read before every file of the sanitizer build (-include, see CMakeLists.txt).
//
// g++ 12 looks for reads of uninitialized memory (-Wmaybe-uninitialized)
// after ASan has instrumented the code, and then reports reads that are none
// in library code inlined into ours: std::function (in std::regex), a
// std::optional<std::string> left empty. The plain build, optimised alike,
// reports none. Being in a system header does not keep these quiet (GCC
// looks at the whole chain of inlined calls), but a diagnostic pragma in
// force where the library code stands does. So those headers are read here,
// first, with that warning off; their include guards keep them from being
// read again, and the project's own code keeps the warning.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <functional>
#include <optional>
#include <string>
#pragma GCC diagnostic pop
