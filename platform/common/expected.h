// A small value-or-error type (C++20 has no std::expected yet).
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// Holds either a result or an error in one variant, the value at index 0 and the error at index 1.
// A function returns its value plainly or wraps the error with unexpected(), and the implicit
// constructors turn either into an Expected. Callers test has_value() before reading a side: the
// wrong side trips the assert or, with NDEBUG defined, makes std::get throw
// std::bad_variant_access.
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected()
        requires std::is_default_constructible_v<T>
        : v_(std::in_place_index<0>) {}
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Picks the side by index, not by type, so T and E may be the same, as in
    // Expected<std::string, std::string>.
    template <class U>
    Expected(Unexpected<U> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(v_); }
    const T& value() const& { assert(has_value()); return std::get<0>(v_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!has_value()); return std::get<1>(v_); }
    const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> v_;
};

// Success without a value.
struct Unit {};

}  // namespace platform
