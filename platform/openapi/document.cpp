/*
 * Collects an API description in memory and turns it into OpenAPI JSON. Operations are filled in
 * by chained calls on one object, path items hold them by method, and the document holds path
 * items and named schemas. Serialising runs top down from to_string: each to_json builds a new
 * tree from the parts below it and leaves the description unchanged. Unset optional parts leave
 * their key out instead of writing null.
 */
#include "platform/openapi/document.h"

namespace platform::openapi {

namespace {

Json content_json(const Content& content) {
    Json j = Json::object();
    for (const auto& [media_type, media] : content) {
        Json m = Json::object();
        // Without a schema the media type still appears, with an empty object.
        if (media.schema) m["schema"] = media.schema->to_json();
        j[media_type] = std::move(m);
    }
    return j;
}

std::string_view method_key(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "get";
        case HttpMethod::Put: return "put";
        case HttpMethod::Post: return "post";
        case HttpMethod::Delete: return "delete";
        case HttpMethod::Options: return "options";
        case HttpMethod::Head: return "head";
        case HttpMethod::Patch: return "patch";
        case HttpMethod::Trace: return "trace";
    }
    return "";
}

}  // namespace

Json Parameter::to_json() const {
    Json j = Json::object();
    j["name"] = name;
    j["in"] = in == ParameterIn::Query ? "query" : "path";
    if (description) j["description"] = *description;
    j["required"] = required;
    if (schema) j["schema"] = schema->to_json();
    if (example) j["example"] = *example;
    return j;
}

Json RequestBody::to_json() const {
    Json j = Json::object();
    if (description) j["description"] = *description;
    j["content"] = content_json(content);
    if (required) j["required"] = *required;
    return j;
}

Json Response::to_json() const {
    Json j = Json::object();
    j["description"] = description;
    if (!content.empty()) j["content"] = content_json(content);
    return j;
}

Operation& Operation::id(std::string operation_id_text) {
    operation_id = std::move(operation_id_text);
    return *this;
}

Operation& Operation::describe(std::string text) {
    description = std::move(text);
    return *this;
}

Operation& Operation::parameter(Parameter p) {
    parameters.push_back(std::move(p));
    return *this;
}

Operation& Operation::body(RequestBody b) {
    request_body = std::move(b);
    return *this;
}

Operation& Operation::response(std::string status, Response r) {
    // A second response for the same status replaces the first.
    responses.insert_or_assign(std::move(status), std::move(r));
    return *this;
}

Json Operation::to_json() const {
    Json j = Json::object();
    if (description) j["description"] = *description;
    if (operation_id) j["operationId"] = *operation_id;
    if (!parameters.empty()) {
        Json& list = j["parameters"] = Json::array();
        for (const auto& p : parameters) list.push_back(p.to_json());
    }
    if (request_body) j["requestBody"] = request_body->to_json();
    // Written even when there are no responses, unlike the parameters above.
    Json& out = j["responses"] = Json::object();
    for (const auto& [status, r] : responses) out[status] = r.to_json();
    return j;
}

void PathItem::merge(PathItem other) {
    // The operation already present wins: merging GET and POST into an item that has GET adds only
    // POST.
    for (auto& [method, operation] : other.operations) operations.try_emplace(method, std::move(operation));
}

Json PathItem::to_json() const {
    Json j = Json::object();
    for (const auto& [method, operation] : operations) j[std::string(method_key(method))] = operation.to_json();
    return j;
}

Json Info::to_json() const {
    Json j = Json::object();
    j["title"] = title;
    if (description) j["description"] = *description;
    if (contact_name) j["contact"] = Json{{"name", *contact_name}};
    if (license) j["license"] = Json{{"name", *license}, {"identifier", *license}};
    j["version"] = version;
    return j;
}

void OpenApi::add_path(std::string path, PathItem item) {
    // For a path added before, this yields the existing item, so its operations are kept and the
    // new ones join them.
    auto [it, added] = paths.try_emplace(std::move(path), PathItem{});
    it->second.merge(std::move(item));
}

void OpenApi::add_schemas(const SchemaList& list) {
    // Lists built by push repeat a component once per field that refers to it; keying by name
    // folds the repeats into one, the last schema given winning.
    for (const auto& [name, schema] : list) schemas.insert_or_assign(name, schema);
}

Json OpenApi::to_json() const {
    Json j = Json::object();
    j["openapi"] = "3.1.0";
    j["info"] = info.to_json();
    if (json_schema_dialect) j["jsonSchemaDialect"] = *json_schema_dialect;
    // Filled before the next key goes into j, as an insertion may move the members of a JSON
    // object and leave this reference dangling.
    Json& path_items = j["paths"] = Json::object();
    for (const auto& [path, item] : paths) path_items[path] = item.to_json();
    Json& components = j["components"] = Json::object();
    if (!schemas.empty()) {
        Json& named = components["schemas"] = Json::object();
        for (const auto& [name, schema] : schemas) named[name] = schema.to_json();
    }
    return j;
}

// An indent of -1 gives compact text without line breaks. With the strict handler, dump throws if
// a string is not valid UTF-8, so callers get an exception instead of altered text.
std::string OpenApi::to_string() const { return to_json().dump(-1, ' ', false, Json::error_handler_t::strict); }

}  // namespace platform::openapi
