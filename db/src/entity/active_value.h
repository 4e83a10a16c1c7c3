// Change-set entries: a value to write (set), the value as stored (unchanged),
// or no value (not set), as each entry of an entity's `ActiveModel` holds one.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/pg/pg.h"

namespace tolvane_db::entity {

enum class ActiveState { NotSet, Set, Unchanged };

// A field type and whether it is an optional (nullable) one.
template <class T>
struct Nullable {
    using base = T;
    static constexpr bool value = false;
};
template <class T>
struct Nullable<std::optional<T>> {
    using base = T;
    static constexpr bool value = true;
};

struct SetNullTag {};

struct NotSetTag {};
// An entry without a value: the column is left out.
inline constexpr NotSetTag NotSet{};

template <class T>
class ActiveValue {
public:
    using value_type = T;

    ActiveValue() = default;
    ActiveValue(NotSetTag) {}
    ActiveValue(SetNullTag)
        requires Nullable<T>::value
        : state_(ActiveState::Set), value_(T{}) {}
    ActiveValue(ActiveState state, T value) : state_(state), value_(std::move(value)) {}
    // Set(3) into an entry of an optional column, Set("x") into a text column, ...
    template <class U>
        requires(!std::is_same_v<U, T> && std::is_constructible_v<T, U>)
    ActiveValue(ActiveValue<U> other) : state_(other.state()) {
        if (auto v = std::move(other).take()) value_.emplace(std::move(*v));
    }

    ActiveState state() const { return state_; }
    bool is_set() const { return state_ == ActiveState::Set; }
    bool is_unchanged() const { return state_ == ActiveState::Unchanged; }
    bool is_not_set() const { return state_ == ActiveState::NotSet; }
    // Set or unchanged: the entry has a value.
    bool has_value() const { return value_.has_value(); }
    const T& value() const { return *value_; }

    // The value, leaving the entry not set.
    std::optional<T> take() && {
        state_ = ActiveState::NotSet;
        return std::exchange(value_, std::nullopt);
    }
    std::optional<T> take() & {
        state_ = ActiveState::NotSet;
        return std::exchange(value_, std::nullopt);
    }

    bool operator==(const ActiveValue&) const = default;

private:
    ActiveState state_ = ActiveState::NotSet;
    std::optional<T> value_;
};

// A value to write.
template <class T>
ActiveValue<std::decay_t<T>> Set(T&& v) {
    return {ActiveState::Set, std::forward<T>(v)};
}
// Set(std::nullopt): NULL into a nullable column.
inline SetNullTag Set(std::nullopt_t) { return {}; }
// The value as stored: identifies the row, not written by an update.
template <class T>
ActiveValue<std::decay_t<T>> Unchanged(T&& v) {
    return {ActiveState::Unchanged, std::forward<T>(v)};
}

// One entry as a database value: what `ActiveModel::get` and `take` give.
struct Entry {
    ActiveState state = ActiveState::NotSet;
    platform::pg::Param value = std::nullopt;  // NULL when absent or not set
};

}  // namespace tolvane_db::entity
