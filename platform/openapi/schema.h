// Schemas of an OpenAPI 3.1 document (JSON Schema 2020-12 as OpenAPI uses it).
//
// A schema is one of five kinds, each written with a fixed key order and with
// unset keys left out:
//   plain      "type", "format", "enum", "required", "properties",
//              "additionalProperties", "example", "maximum", "minimum", "pattern"
//   array      "type", "items" (always; false for a tuple), "prefixItems"
//   one of     "oneOf"
//   all of     "allOf"
//   reference  "$ref"
// "properties" is written in byte order of the names, "required" in the order
// the names were declared required. A bound holding a whole number is written
// without a fraction (0, not 0.0).
//
//   Schema::object()
//       .property("id", Schema::ref("i16"), kRequired)
//       .property("season", Schema::null_or(Schema::ref("i16")), kOptional);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::openapi {

using Json = nlohmann::ordered_json;

// "#/components/schemas/" + name, the name unchanged.
std::string component_ref(std::string_view name);

enum class Type { Object, String, Integer, Number, Boolean, Array, Null };

enum Requirement : bool { kOptional = false, kRequired = true };

class Schema {
public:
    enum class Kind { Plain, Array, OneOf, AllOf, Ref };

    // Plain schemas.
    static Schema object();                               // "type":"object"
    static Schema string();                               // "type":"string"
    static Schema boolean();                              // "type":"boolean"
    static Schema null();                                 // "type":"null"
    static Schema integer(std::string format);            // "type":"integer","format":...
    static Schema number(std::string format);             // "type":"number","format":...
    // A string schema with a one-value or several-value "enum".
    static Schema string_enum(std::vector<std::string> values);

    // Arrays: of one item schema, or a fixed sequence ("items" false).
    static Schema array(Schema items);
    static Schema tuple(std::vector<Schema> prefix_items);

    // Compositions and references.
    static Schema one_of(std::vector<Schema> members);
    static Schema all_of(std::vector<Schema> members);
    static Schema ref(std::string_view component);
    // one of [{"type":"null"}, schema]: a value that may be JSON null.
    static Schema null_or(Schema schema);

    // The same plain or array schema that also admits null: its "type" becomes
    // the list of its type and "null".
    Schema nullable() const;

    // Plain schemas only.
    Schema& property(std::string name, Schema schema, Requirement requirement);
    Schema& additional_properties(Schema schema);
    Schema& minimum(double bound);
    Schema& maximum(double bound);
    Schema& pattern(std::string regex);
    Schema& example(Json value);

    Kind kind() const { return kind_; }
    Json to_json() const;

    bool operator==(const Schema&) const = default;

private:
    explicit Schema(Kind kind) : kind_(kind) {}
    static Schema plain(Type type);
    void expect_plain(std::string_view key) const;

    Kind kind_;
    std::vector<Type> types_;             // one type, or a type and "null"
    std::optional<std::string> format_;
    std::vector<Json> enum_;
    std::vector<std::string> required_;
    std::map<std::string, Schema> properties_;  // byte order of the names
    std::vector<Schema> additional_;            // zero or one
    std::optional<Json> example_;
    std::optional<double> maximum_;
    std::optional<double> minimum_;
    std::optional<std::string> pattern_;
    std::vector<Schema> items_;      // array: zero (tuple) or one; compositions: the members
    std::vector<Schema> prefix_items_;
    std::string ref_;
};

}  // namespace platform::openapi
