/*
 * Builds JSON Schema values and writes them as ordered JSON. Static factories fix a schema's kind
 * and fill only the fields that kind uses; chained setters then add keys, and each first checks
 * that the schema is plain. Nested schemas are held by value, so a schema is a finite tree, and a
 * reference is only text that is not looked up here. Writing walks that tree from the root,
 * choosing the keys by kind. Misuse such as a setter on a reference or a repeated property throws
 * std::logic_error while building, not while writing.
 */
#include "platform/openapi/schema.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace platform::openapi {

namespace {

std::string_view type_name(Type type) {
    switch (type) {
        case Type::Object: return "object";
        case Type::String: return "string";
        case Type::Integer: return "integer";
        case Type::Number: return "number";
        case Type::Boolean: return "boolean";
        case Type::Array: return "array";
        case Type::Null: return "null";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "";
}

// A single type becomes a bare string, several become an array: {String} gives "string", while
// {String, Null} gives ["string","null"].
Json types_json(const std::vector<Type>& types) {
    if (types.size() == 1) return std::string(type_name(types.front()));
    Json list = Json::array();
    for (Type t : types) list.push_back(std::string(type_name(t)));
    return list;
}

// A whole number is written as an integer, anything else as a double.
Json bound_json(double bound) {
    constexpr double kIntegerRange = 9007199254740992.0;  // 2^53: every whole double below is exact
    // The range test comes before the cast because converting a double that does not fit the
    // integer type is undefined. 3.0 becomes 3 and 2.5 stays a double; infinity passes the trunc
    // test but fails the range, and NaN fails the first comparison.
    if (std::trunc(bound) == bound && std::fabs(bound) < kIntegerRange) return static_cast<std::int64_t>(bound);
    return bound;
}

Json list_json(const std::vector<Schema>& schemas) {
    Json list = Json::array();
    for (const auto& s : schemas) list.push_back(s.to_json());
    return list;
}

}  // namespace

std::string component_ref(std::string_view name) { return "#/components/schemas/" + std::string(name); }

Schema Schema::plain(Type type) {
    Schema s(Kind::Plain);
    s.types_ = {type};
    return s;
}

Schema Schema::object() { return plain(Type::Object); }
Schema Schema::string() { return plain(Type::String); }
Schema Schema::boolean() { return plain(Type::Boolean); }
Schema Schema::null() { return plain(Type::Null); }

Schema Schema::integer(std::string format) {
    Schema s = plain(Type::Integer);
    s.format_ = std::move(format);
    return s;
}

Schema Schema::number(std::string format) {
    Schema s = plain(Type::Number);
    s.format_ = std::move(format);
    return s;
}

Schema Schema::string_enum(std::vector<std::string> values) {
    Schema s = plain(Type::String);
    for (auto& v : values) s.enum_.emplace_back(std::move(v));
    return s;
}

Schema Schema::array(Schema items) {
    Schema s(Kind::Array);
    s.types_ = {Type::Array};
    s.items_.push_back(std::move(items));
    return s;
}

// Leaves items_ empty, which is how to_json tells a tuple from an array and writes "items" as
// false.
Schema Schema::tuple(std::vector<Schema> prefix_items) {
    Schema s(Kind::Array);
    s.types_ = {Type::Array};
    s.prefix_items_ = std::move(prefix_items);
    return s;
}

Schema Schema::one_of(std::vector<Schema> members) {
    Schema s(Kind::OneOf);
    s.items_ = std::move(members);
    return s;
}

Schema Schema::all_of(std::vector<Schema> members) {
    Schema s(Kind::AllOf);
    s.items_ = std::move(members);
    return s;
}

Schema Schema::ref(std::string_view component) {
    Schema s(Kind::Ref);
    s.ref_ = component_ref(component);
    return s;
}

// Works for any kind, including references and compositions, which nullable() rejects.
Schema Schema::null_or(Schema schema) { return one_of({null(), std::move(schema)}); }

Schema Schema::nullable() const {
    // The size test also refuses a second call, so "null" cannot be listed twice.
    if ((kind_ != Kind::Plain && kind_ != Kind::Array) || types_.size() != 1) {
        throw std::logic_error("only a plain or array schema of one type can be made nullable");
    }
    Schema s = *this;
    s.types_.push_back(Type::Null);
    return s;
}

void Schema::expect_plain(std::string_view key) const {
    if (kind_ != Kind::Plain) throw std::logic_error("\"" + std::string(key) + "\" belongs to a plain schema");
}

Schema& Schema::property(std::string name, Schema schema, Requirement requirement) {
    expect_plain("properties");
    // Checked before anything is stored, so a refused duplicate leaves both the properties and the
    // required list as they were.
    if (properties_.contains(name)) throw std::logic_error("property \"" + name + "\" given twice");
    // Copies the name before the next line moves it away.
    if (requirement == kRequired) required_.push_back(name);
    properties_.insert_or_assign(std::move(name), std::move(schema));
    return *this;
}

Schema& Schema::additional_properties(Schema schema) {
    expect_plain("additionalProperties");
    // Replaces the whole vector, so a second call overrides the first and at most one schema is
    // held.
    additional_ = {std::move(schema)};
    return *this;
}

Schema& Schema::minimum(double bound) {
    expect_plain("minimum");
    minimum_ = bound;
    return *this;
}

Schema& Schema::maximum(double bound) {
    expect_plain("maximum");
    maximum_ = bound;
    return *this;
}

Schema& Schema::pattern(std::string regex) {
    expect_plain("pattern");
    pattern_ = std::move(regex);
    return *this;
}

Schema& Schema::example(Json value) {
    expect_plain("example");
    example_ = std::move(value);
    return *this;
}

// Json keeps insertion order, so the order of these assignments is the order of the keys in the
// output.
Json Schema::to_json() const {
    Json j = Json::object();
    switch (kind_) {
        case Kind::Plain:
            if (!types_.empty()) j["type"] = types_json(types_);
            if (format_) j["format"] = *format_;
            if (!enum_.empty()) j["enum"] = enum_;
            if (!required_.empty()) j["required"] = required_;
            if (!properties_.empty()) {
                // The reference stays good only while no key is added to j itself, as growing an
                // ordered object can move its values; the loop adds to props alone.
                Json& props = j["properties"] = Json::object();
                for (const auto& [name, schema] : properties_) props[name] = schema.to_json();
            }
            if (!additional_.empty()) j["additionalProperties"] = additional_.front().to_json();
            if (example_) j["example"] = *example_;
            // Tests whether a bound was set, not its value, so a maximum of 0 is still written.
            if (maximum_) j["maximum"] = bound_json(*maximum_);
            if (minimum_) j["minimum"] = bound_json(*minimum_);
            if (pattern_) j["pattern"] = *pattern_;
            break;
        case Kind::Array:
            j["type"] = types_json(types_);
            j["items"] = items_.empty() ? Json(false) : items_.front().to_json();
            if (!prefix_items_.empty()) j["prefixItems"] = list_json(prefix_items_);
            break;
        case Kind::OneOf: j["oneOf"] = list_json(items_); break;
        case Kind::AllOf: j["allOf"] = list_json(items_); break;
        case Kind::Ref: j["$ref"] = ref_; break;
    }
    return j;
}

}  // namespace platform::openapi
