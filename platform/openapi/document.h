// An OpenAPI 3.1 document: info, paths with their operations, and the named
// component schemas; written as compact JSON with a fixed key order.
//
// Maps keyed by text (paths, responses, components, properties) are written
// in byte order of their keys; lists (parameters, content) in the order built.
// A key is written only when set, except the ones an object always has
// ("openapi", "info", "paths", "components", a parameter's "name", "in" and
// "required", an operation's "responses", a response's "description", a
// request body's "content").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/openapi/schema.h"

namespace platform::openapi {

// (component name, schema) pairs in the order they were brought; a name may repeat.
using SchemaList = std::vector<std::pair<std::string, Schema>>;

enum class ParameterIn { Query, Path };

struct Parameter {
    std::string name;
    ParameterIn in = ParameterIn::Query;
    std::optional<std::string> description;
    bool required = false;
    std::optional<Schema> schema;
    std::optional<Json> example;

    Json to_json() const;
};

struct MediaType {
    std::optional<Schema> schema;
};

// Media types in the order added.
using Content = std::vector<std::pair<std::string, MediaType>>;

struct RequestBody {
    std::optional<std::string> description;
    Content content;
    std::optional<bool> required;

    Json to_json() const;
};

struct Response {
    std::string description;
    Content content;

    Json to_json() const;
};

struct Operation {
    std::optional<std::string> description;
    std::optional<std::string> operation_id;
    std::vector<Parameter> parameters;
    std::optional<RequestBody> request_body;
    std::map<std::string, Response> responses;  // by status code text

    // Building in place: Operation{}.id("get_car").parameter(...).response("200", ...).
    Operation& id(std::string operation_id_text);
    Operation& describe(std::string text);
    Operation& parameter(Parameter p);
    Operation& body(RequestBody b);
    // A status given twice keeps the later response.
    Operation& response(std::string status, Response r);

    Json to_json() const;
};

// Written in this order.
enum class HttpMethod { Get, Put, Post, Delete, Options, Head, Patch, Trace };

struct PathItem {
    std::map<HttpMethod, Operation> operations;

    // Adds the other item's operations under the methods this one has none for;
    // an operation already here stays.
    void merge(PathItem other);

    Json to_json() const;
};

struct Info {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> contact_name;
    std::optional<std::string> license;  // an SPDX identifier, written as both "name" and "identifier"
    std::string version;

    Json to_json() const;
};

struct OpenApi {
    Info info;
    // "jsonSchemaDialect", written after "info" when set.
    std::optional<std::string> json_schema_dialect;
    std::map<std::string, PathItem> paths;
    std::map<std::string, Schema> schemas;  // components

    // A path already present gains the item's operations (PathItem::merge).
    void add_path(std::string path, PathItem item);
    // In list order; a name already present takes the new schema, so the last
    // schema given for a name stands.
    void add_schemas(const SchemaList& list);

    Json to_json() const;
    // Compact JSON text, UTF-8.
    std::string to_string() const;
};

}  // namespace platform::openapi
