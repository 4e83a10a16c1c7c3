// The process's one way to write a line to standard error or standard output:
// the text and its line end go out in one write and are flushed, so lines of
// concurrent requests never mix and nothing waits in a buffer.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace platform::diagnostics {

inline void write_line(std::FILE* stream, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// A diagnostic: standard error.
inline void error_line(std::string_view text) { write_line(stderr, text); }

// An informational line: standard output.
inline void output_line(std::string_view text) { write_line(stdout, text); }

// What a caught exception says; `unknown` for one that is no std::exception.
inline std::string exception_text(const std::exception_ptr& error, std::string_view unknown) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string(unknown);
    }
}

}  // namespace platform::diagnostics
