/*
 * Maps parsed values onto typed targets and describes a mismatch as an error without a text
 * position. read_record walks an object or array and hands each matching value to its field's own
 * read function, which writes through the untyped `out` pointer. The first failure stops the walk,
 * so the target may be partly filled when an error is returned.
 */
#include "platform/json/record.h"

#include <fmt/format.h>

namespace platform::json {

namespace {

Expected<std::size_t, DataError> find_name(std::string_view text, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return i;
    }
    return fail(unknown_variant(text, names));
}

std::string struct_name(std::string_view name) { return fmt::format("struct {}", name); }

}  // namespace

Expected<std::size_t, DataError> read_variant(Value value, std::span<const std::string_view> names) {
    // A variant is written either as its bare name or as an object with that name as its single
    // key and null or {} as the value; both give the same index into `names`.
    if (value.is_string()) return find_name(value.as_string(), names);
    if (!value.is_object()) return fail(invalid_type(describe(value), "string or map"));
    if (value.length() != 1) return fail(invalid_value("map", "map with a single key"));
    auto index = find_name(value.key(0), names);
    if (!index) return index;
    Value unit = value[0];
    if (!unit.is_null() && !(unit.is_object() && unit.length() == 0)) {
        return fail(invalid_type(describe(unit), "unit"));
    }
    return index;
}

Status expect_object(Value value, std::string_view record_name) {
    if (value.is_object()) return Unit{};
    return fail(invalid_type(describe(value), struct_name(record_name)));
}

Status read_record(Value value, const RecordSpec& layout, void* out) {
    const auto& fields = layout.fields;
    if (value.is_object()) {
        // Read as this record, the members are its fields and know which.
        const bool indexed = value.record() == &layout;
        // One bit per field, so a layout can have at most 64 fields. Field numbers stored by the
        // parser are used only if the value was read with this very layout object, compared by
        // address; otherwise names are looked up.
        std::uint64_t seen = 0;
        std::size_t next = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            std::size_t f = indexed ? value.field(i) : find_field(fields, value.key(i), next);
            // Members that match no field are ignored, not refused.
            if (f == fields.size()) continue;
            if (seen & (std::uint64_t{1} << f)) return fail(duplicate_field(value.key(i)));
            seen |= std::uint64_t{1} << f;
            if (auto status = fields[f].read(value[i], out); !status) return status;
            next = f + 1;
        }
        for (std::size_t f = 0; f < fields.size(); ++f) {
            // Runs after all members are read, so a faulty value is reported before a missing
            // field, and the first missing one in layout order is named.
            if (fields[f].required && !(seen & (std::uint64_t{1} << f))) return fail(missing_field(fields[f].key));
        }
        return Unit{};
    }
    if (value.is_array() && layout.array_form) {
        std::size_t n = fields.size();
        for (std::size_t f = 0; f < n; ++f) {
            // Elements match fields by position and each field needs one, whether or not it is
            // required. Surplus elements are refused only after the fields have been read.
            if (f >= value.length()) {
                return fail(invalid_length(value.length(), fmt::format("struct {} with {} element{}", layout.name, n,
                                                                     n == 1 ? "" : "s")));
            }
            if (auto status = fields[f].read(value[f], out); !status) return status;
        }
        if (value.length() > n) {
            return fail(invalid_length(value.length(), fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s")));
        }
        return Unit{};
    }
    return fail(invalid_type(describe(value), struct_name(layout.name)));
}

Status read_string(Value value, std::string& out) {
    if (!value.is_string()) return fail(invalid_type(describe(value), "a string"));
    out.assign(value.as_string());
    return Unit{};
}

Status read_integer(Value value, std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out) {
    switch (value.kind()) {
        case Kind::Unsigned:
            // The cast relies on `max` not being negative. For an 8-bit target 127 passes and 128
            // is an invalid value.
            if (value.as_unsigned() <= static_cast<std::uint64_t>(max)) {
                out = static_cast<std::int64_t>(value.as_unsigned());
                return Unit{};
            }
            return fail(invalid_value(describe(value), name));
        case Kind::Signed:
            // Comparing with `min` is enough, because the parser produces Signed only for numbers
            // below zero.
            if (value.as_signed() >= min) {
                out = value.as_signed();
                return Unit{};
            }
            return fail(invalid_value(describe(value), name));
        // Floating-point values end here too, so 1.0 is a type error and not the integer 1.
        default: return fail(invalid_type(describe(value), name));
    }
}

}  // namespace platform::json
