// Bound parameters: every value goes to the server in text format, apart
// from the SQL text, so outside input never becomes part of a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::pg {

// One bound parameter in text format, or NULL.
class Param {
public:
    Param(std::nullopt_t) {}
    Param(std::int16_t v);
    Param(std::int32_t v);
    Param(std::int64_t v);
    Param(std::uint16_t v);
    Param(bool v);
    Param(double v);
    Param(std::string v) : text_(std::move(v)) {}
    Param(std::string_view v) : text_(std::string(v)) {}
    Param(const char* v) : text_(std::string(v)) {}
    Param(const std::vector<std::int16_t>& v);  // array literal {1,2,3}
    Param(const std::vector<std::int32_t>& v);
    Param(const std::vector<std::int64_t>& v);
    template <class T>
    Param(const std::optional<T>& v) {
        if (v) *this = Param(*v);
    }

    const std::optional<std::string>& text() const { return text_; }

private:
    std::optional<std::string> text_;
};
using Params = std::vector<Param>;

// Values given one by one, as in query(sql, a, b): g++ 12 cannot keep a braced
// list such as query(sql, {a, b}) alive across co_await (it rejects the code),
// so inside coroutines either name a Params variable or pass the values directly.
template <class... Args>
concept ParamValues = sizeof...(Args) > 0 && (std::is_constructible_v<Param, Args &&> && ...);

template <class... Args>
Params make_params(Args&&... args) {
    Params params;
    params.reserve(sizeof...(Args));
    (params.emplace_back(std::forward<Args>(args)), ...);
    return params;
}

}  // namespace platform::pg
