// Named component schemas of documented types.
//
// A documented type T has, through ToSchema<T>:
//   name()          its component name;
//   compose()       its schema;
//   schemas(list)   appends the components its schema refers to (see push).
// ToSchema<T> is specialised for types documented from outside; by default it
// asks T itself, so a type may also carry the three as static members.
//
// One rule makes every schema list: one pair per field that refers to a
// component, in field order and with repeats, then those components' own
// lists in the same order (depth first). `push<A, B, ...>` is that rule:
//   static void schemas(SchemaList& list) { push<std::int16_t, SpeedCategory>(list); }
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/openapi/document.h"
#include "platform/openapi/schema.h"

namespace platform::openapi {

template <class T>
struct ToSchema {
    static std::string name() { return T::name(); }
    static Schema compose() { return T::compose(); }
    static void schemas(SchemaList& list) { T::schemas(list); }
};

template <class T>
std::string name_of() {
    return ToSchema<T>::name();
}

template <class T>
Schema compose() {
    return ToSchema<T>::compose();
}

// {"$ref": "#/components/schemas/<name of T>"}
template <class T>
Schema ref() {
    return Schema::ref(ToSchema<T>::name());
}

// Appends (name, schema) of each of Ts in order, then the schema list of each.
template <class... Ts>
void push(SchemaList& list) {
    (list.emplace_back(ToSchema<Ts>::name(), ToSchema<Ts>::compose()), ...);
    (ToSchema<Ts>::schemas(list), ...);
}

// A component that refers to nothing.
struct Leaf {
    static void schemas(SchemaList&) {}
};

// The narrow integers carry their range: a value outside it is refused by
// the readers, and a client learns that from the document.
template <class T>
Schema bounded_integer() {
    Schema schema = Schema::integer("int32");
    schema.minimum(std::numeric_limits<T>::min()).maximum(std::numeric_limits<T>::max());
    return schema;
}

// The primitive components, named after the value types.
template <>
struct ToSchema<std::int8_t> : Leaf {
    static std::string name() { return "i8"; }
    static Schema compose() { return bounded_integer<std::int8_t>(); }
};
template <>
struct ToSchema<std::int16_t> : Leaf {
    static std::string name() { return "i16"; }
    static Schema compose() { return bounded_integer<std::int16_t>(); }
};
template <>
struct ToSchema<std::int32_t> : Leaf {
    static std::string name() { return "i32"; }
    static Schema compose() { return Schema::integer("int32"); }
};
template <>
struct ToSchema<std::uint16_t> : Leaf {
    static std::string name() { return "u16"; }
    static Schema compose() { return std::move(Schema::integer("int32").minimum(0)); }
};
template <>
struct ToSchema<std::int64_t> : Leaf {
    static std::string name() { return "i64"; }
    static Schema compose() { return Schema::integer("int64"); }
};
template <>
struct ToSchema<std::uint64_t> : Leaf {
    static std::string name() { return "u64"; }
    static Schema compose() { return std::move(Schema::integer("int64").minimum(0)); }
};
template <>
struct ToSchema<std::string> : Leaf {
    static std::string name() { return "String"; }
    static Schema compose() { return Schema::string(); }
};

// A list of T: named "Vec_<name of T>", the array of T's schema written in
// place; it brings what T brings.
template <class T>
struct ToSchema<std::vector<T>> {
    static std::string name() { return "Vec_" + ToSchema<T>::name(); }
    static Schema compose() { return Schema::array(ToSchema<T>::compose()); }
    static void schemas(SchemaList& list) { ToSchema<T>::schemas(list); }
};

// The string schema whose "enum" holds the text forms of E, in declaration
// order (E::names).
template <class E>
Schema enum_schema() {
    return Schema::string_enum(std::vector<std::string>(E::names.begin(), E::names.end()));
}

}  // namespace platform::openapi
