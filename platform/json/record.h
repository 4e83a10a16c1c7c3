// Maps held JSON values onto C++ records, with the data-level messages of the
// reader: missing and duplicate fields, unknown variants, values of the wrong
// type or out of range, arrays of the wrong length.
//
// A record type R is described once by specialising Record<R> with a
// RecordSpec: its name (for "struct R") and its fields in declaration order.
// Keys a record does not know are ignored; std::optional fields may be absent
// or null. Named values are types with a `names` array and a nested `Value`
// enumeration whose order matches it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/common/expected.h"
#include "platform/json/describe.h"
#include "platform/json/value.h"

namespace platform::json {

// The message proper of a data-level failure (no path or position).
struct DataError {
    std::string message;
};

using Status = Expected<Unit, DataError>;

inline Unexpected<DataError> fail(std::string message) { return unexpected(DataError{std::move(message)}); }

// One field of a record: its JSON key, whether it must be present, and how
// its value is read into the record (passed type-erased).
struct FieldSpec {
    std::string_view key;
    bool required = true;
    Status (*read)(Value, void*) = nullptr;
};

struct RecordSpec {
    std::string_view name;  // "TrackInfo": "struct TrackInfo" in messages
    std::span<const FieldSpec> fields;
    bool array_form = true;  // also accepted as an array, one element per field in order
};

template <class R>
struct Record;  // specialise with: static const RecordSpec layout;

template <class T>
concept HasRecord = requires { Record<T>::layout; };

template <class T>
concept NamedValue = requires {
    T::names;
    typename T::Value;
} && std::is_enum_v<typename T::Value>;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// The index of the name a named value gives: a string equal to one of
// `names`, or an object with exactly one such key whose value is null or an
// empty object.
Expected<std::size_t, DataError> read_variant(Value value, std::span<const std::string_view> names);

// Reads an object (or, where the layout allows, an array) into `out`, whose
// optional fields must start empty.
Status read_record(Value value, const RecordSpec& layout, void* out);

// An object, else "invalid type: {found}, expected struct {name}".
Status expect_object(Value value, std::string_view record_name);

Status read_string(Value value, std::string& out);
Status read_integer(Value value, std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out);

template <class T>
Status decode(Value value, T& out);

template <std::signed_integral T>
Status decode_integer(Value value, T& out) {
    std::int64_t wide = 0;
    auto status =
        read_integer(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>(), wide);
    if (status) out = static_cast<T>(wide);
    return status;
}

template <class T>
Status decode(Value value, T& out) {
    if constexpr (is_optional<T>) {
        if (value.is_null()) {
            out.reset();
            return Unit{};
        }
        out.emplace();
        return decode(value, *out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string(value, out);
    } else if constexpr (std::signed_integral<T>) {
        return decode_integer(value, out);
    } else if constexpr (HasRecord<T>) {
        return read_record(value, Record<T>::layout, &out);
    } else if constexpr (NamedValue<T>) {
        auto index = read_variant(value, T::names);
        if (!index) return unexpected(std::move(index).error());
        out = T(static_cast<typename T::Value>(*index));
        return Unit{};
    } else {
        static_assert(!sizeof(T), "no JSON reading for this type");
    }
}

namespace detail {
template <class M>
struct MemberOf;
template <class C, class F>
struct MemberOf<F C::*> {
    using Class = C;
    using Type = F;
};
}  // namespace detail

// The field at `Member`, read with `decode`, or with `Read` (a function
// Status(Value, FieldType&)) when given. Required unless std::optional.
template <auto Member, auto Read = nullptr>
constexpr FieldSpec field(std::string_view key) {
    using C = typename detail::MemberOf<decltype(Member)>::Class;
    using F = typename detail::MemberOf<decltype(Member)>::Type;
    return FieldSpec{key, !is_optional<F>, [](Value value, void* out) -> Status {
                         auto& target = static_cast<C*>(out)->*Member;
                         if constexpr (std::is_same_v<decltype(Read), std::nullptr_t>) {
                             return decode(value, target);
                         } else {
                             return Read(value, target);
                         }
                     }};
}

}  // namespace platform::json
