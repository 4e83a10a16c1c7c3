// Maps held JSON values onto C++ records, with the data-level messages of the
// reader: missing and duplicate fields, unknown variants, values of the wrong
// type or out of range, arrays of the wrong length.
//
// A record type R is described once by specialising Record<R> with a
// RecordSpec: its name (for "struct R") and its fields in declaration order.
// Keys a record does not know are ignored; std::optional fields may be absent
// or null. Named values are types with a `names` array and a nested `Value`
// enumeration whose order matches it.
//
// A value is read with the Shape of its target (shape_of<T>), so that the
// reader holds no more than the record looks at.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// One field of a record: its JSON key, whether it must be present, how its
// value is read into the record (passed type-erased) and what of the value
// the reader keeps for that.
struct FieldSpec {
    std::string_view key;
    bool required = true;
    Status (*read)(Value, void*) = nullptr;
    Shape shape;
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

namespace detail {

// Whether two texts of the same length `n` are equal, compared a word at a
// time (field names are short, and a call to memcmp costs more than this).
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    auto half = [](const char* p) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (word(a + i) != word(b + i)) return false;
        }
        return word(a + n - 8) == word(b + n - 8);
    }
    if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace detail

// The index of the field named `key`, or fields.size() when there is none.
// Members mostly come in field order, so the search starts at `from`, the
// field after the one found last, and wraps around.
inline std::size_t find_field(std::span<const FieldSpec> fields, std::string_view key, std::size_t from) {
    auto named = [&fields, key](std::size_t f) {
        std::string_view name = fields[f].key;
        return name.size() == key.size() && detail::same_bytes(name.data(), key.data(), key.size());
    };
    const std::size_t n = fields.size();
    for (std::size_t f = from; f < n; ++f) {
        if (named(f)) return f;
    }
    for (std::size_t f = 0; f < from && f < n; ++f) {
        if (named(f)) return f;
    }
    return n;
}

// What of a value decode<T> looks at. A type without a record or names of its
// own is read as a scalar, also by a field's own reading function.
template <class T>
constexpr Shape shape_of() {
    if constexpr (is_optional<T>) {
        return shape_of<typename T::value_type>();
    } else if constexpr (HasRecord<T>) {
        return Shape{Shape::Form::Record, &Record<T>::layout};
    } else if constexpr (NamedValue<T>) {
        return Shape{Shape::Form::Variant};
    } else {
        return Shape{Shape::Form::Scalar};
    }
}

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
    return FieldSpec{key, !is_optional<F>,
                     [](Value value, void* out) -> Status {
                         auto& target = static_cast<C*>(out)->*Member;
                         if constexpr (std::is_same_v<decltype(Read), std::nullptr_t>) {
                             return decode(value, target);
                         } else {
                             return Read(value, target);
                         }
                     },
                     shape_of<F>()};
}

}  // namespace platform::json
