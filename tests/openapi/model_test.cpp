// The OpenAPI document model's JSON: fixed key orders, keys left out when
// unset, maps in byte order, whole-number bounds, the merge rules.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/openapi/document.h"

namespace {

using namespace platform::openapi;

// Builds schemas, operations and a whole document through the model's setters and compares the
// dumped JSON with literal strings. Because whole strings are compared, key order, missing keys
// and number formatting are tested together with the values. Schema tests go through this helper,
// while the operation and document tests dump their objects directly. Each test builds its own
// objects, so they can run in any order.
std::string text(const Schema& s) { return s.to_json().dump(); }

TEST(Model, PlainSchemaKeysInFixedOrder) {
    // Set in an order other than the written one.
    Schema number = Schema::integer("int64");
    // The calls run pattern, example, minimum, maximum, but the output has example, maximum,
    // minimum, pattern: the place of a key does not depend on when it was set.
    number.pattern("^1$").example(5).minimum(0).maximum(10);
    EXPECT_EQ(text(number), R"({"type":"integer","format":"int64","example":5,"maximum":10,"minimum":0,"pattern":"^1$"})");

    // Properties in byte order of their names, "required" in the order declared.
    Schema object = Schema::object();
    // Set before any property, yet written after "properties".
    object.additional_properties(Schema::string());
    // The four names tell byte order from other orders: B (0x42), _ (0x5F), a (0x61), b (0x62).
    // "required" keeps the call order b, _, B and leaves out the optional a.
    object.property("b", Schema::boolean(), kRequired);
    object.property("a", Schema::null(), kOptional);
    object.property("_", Schema::string(), kRequired);
    // Enum values keep the order given, so y stays before x.
    object.property("B", Schema::string_enum({"y", "x"}), kRequired);
    EXPECT_EQ(text(object), R"({"type":"object","required":["b","_","B"],"properties":{"B":{"type":"string","enum":)"
                            R"(["y","x"]},"_":{"type":"string"},"a":{"type":"null"},"b":{"type":"boolean"}},)"
                            R"("additionalProperties":{"type":"string"}})");
    // A repeated property name throws even when schema and flag are the same as before. Schemas
    // added to a document under one name follow another rule: there the later one wins.
    EXPECT_THROW(object.property("a", Schema::null(), kOptional), std::logic_error);

    // Nothing required: no "required" key at all; no properties: no "properties".
    Schema optional_only = Schema::object();
    optional_only.property("a", Schema::null(), kOptional);
    EXPECT_EQ(text(optional_only), R"({"type":"object","properties":{"a":{"type":"null"}}})");
    EXPECT_EQ(text(Schema::object()), R"({"type":"object"})");
}

TEST(Model, BoundsHoldingWholeNumbersHaveNoFraction) {
    // The JSON library writes a double 1.0 as "1.0", so a whole bound has to become an integer
    // before it is written. 1e20 is whole too but exceeds the 64-bit integer range, so it keeps
    // the form of a double, "1e+20".
    const struct {
        double bound;
        const char* written;
    } cases[] = {{0, "0"}, {1, "1"}, {1000, "1000"}, {-3, "-3"}, {1.5, "1.5"}, {-0.25, "-0.25"}, {1e20, "1e+20"}};
    for (const auto& c : cases) {
        Schema s = Schema::integer("int32");
        s.minimum(c.bound);
        EXPECT_EQ(text(s), std::string(R"({"type":"integer","format":"int32","minimum":)") + c.written + "}")
            << c.bound;
    }
}

TEST(Model, NullableArraysCompositionsAndReferences) {
    // Null joins the type in a list; the other keys, here "format", stay as they were.
    EXPECT_EQ(text(Schema::integer("int64").nullable()), R"({"type":["integer","null"],"format":"int64"})");
    // Null is admitted in place of the array, not as one of its items.
    EXPECT_EQ(text(Schema::array(Schema::integer("int32")).nullable()),
              R"({"type":["array","null"],"items":{"type":"integer","format":"int32"}})");
    // "prefixItems" gives the type for each position, and "items": false refuses an element after
    // the second.
    EXPECT_EQ(text(Schema::tuple({Schema::string(), Schema::boolean()})),
              R"({"type":"array","items":false,"prefixItems":[{"type":"string"},{"type":"boolean"}]})");
    // A reference has no "type" of its own to extend, so null is admitted through a oneOf, with
    // null first.
    EXPECT_EQ(text(Schema::null_or(Schema::ref("entity.laps.Lap"))),
              R"({"oneOf":[{"type":"null"},{"$ref":"#/components/schemas/entity.laps.Lap"}]})");
    EXPECT_EQ(text(Schema::all_of({Schema::ref("A_b.c"), Schema::object()})),
              R"({"allOf":[{"$ref":"#/components/schemas/A_b.c"},{"type":"object"}]})");
    // Only a schema of one type can also admit null; bounds belong to plain schemas.
    EXPECT_THROW(Schema::ref("X").nullable(), std::logic_error);
    EXPECT_THROW(Schema::string().nullable().nullable(), std::logic_error);
    EXPECT_THROW(Schema::one_of({}).minimum(0), std::logic_error);
}

TEST(Model, OperationKeysAndResponsesInStatusOrder) {
    Operation op;
    // Responses are added as 200, 404, 400 and written as 200, 400, 404, while parameters keep
    // call order, z before id. An empty content map drops the "content" key, as for 404, but an
    // empty MediaType is still written as {}, as for 400. A parameter's "required" is written even
    // when false.
    op.response("200", Response{"Success", {{"application/json", MediaType{Schema::string()}}}})
        .response("404", Response{"Not found", {}})
        .response("400", Response{"Bad input", {{"text/plain", MediaType{}}}})
        .parameter(Parameter{"z", ParameterIn::Query, std::nullopt, false, std::nullopt, std::nullopt})
        .parameter(Parameter{"id", ParameterIn::Path, "The id", true, Schema::ref("i64"), 7})
        .body(RequestBody{std::nullopt, {{"application/json", MediaType{Schema::ref("W")}}}, true})
        .id("make")
        .describe("Makes");
    EXPECT_EQ(op.to_json().dump(),
              R"({"description":"Makes","operationId":"make","parameters":[{"name":"z","in":"query","required":false},)"
              R"({"name":"id","in":"path","description":"The id","required":true,"schema":)"
              R"({"$ref":"#/components/schemas/i64"},"example":7}],"requestBody":{"content":{"application/json":)"
              R"({"schema":{"$ref":"#/components/schemas/W"}}},"required":true},"responses":{"200":)"
              R"({"description":"Success","content":{"application/json":{"schema":{"type":"string"}}}},"400":)"
              R"({"description":"Bad input","content":{"text/plain":{}}},"404":{"description":"Not found"}}})");
    // Responses are always written; nothing else is.
    EXPECT_EQ(Operation{}.to_json().dump(), R"({"responses":{}})");
}

TEST(Model, DocumentMergesPathsAndKeepsTheLastSchemaOfAName) {
    OpenApi doc;
    // The one value "MIT" fills both the name and the identifier of the license. The quote in the
    // title must come out escaped, and the two unset fields leave no key.
    doc.info = Info{"t\"itle", std::nullopt, std::nullopt, "MIT", "1.0"};
    // Makes a path item with a single operation; its id shows in the output which of several
    // operations survived the merge.
    auto item = [](HttpMethod method, std::string id) {
        PathItem p;
        p.operations.emplace(method, Operation{}.id(std::move(id)));
        return p;
    };
    doc.add_path("/b", item(HttpMethod::Post, "first post"));
    doc.add_path("/b", item(HttpMethod::Get, "get"));
    doc.add_path("/b", item(HttpMethod::Post, "second post"));  // the first stays
    doc.add_path("/a/{id}", item(HttpMethod::Get, "é"));
    // X is repeated within one call and U across two calls; in both cases the later schema
    // replaces the earlier, so X ends as boolean and U as object.
    doc.add_schemas({{"X", Schema::string()}, {"U", Schema::null()}, {"X", Schema::boolean()}});
    doc.add_schemas({{"U", Schema::object()}});
    EXPECT_EQ(doc.to_string(),
              R"({"openapi":"3.1.0","info":{"title":"t\"itle","license":{"name":"MIT","identifier":"MIT"},)"
              R"("version":"1.0"},"paths":{"/a/{id}":{"get":{"operationId":"é","responses":{}}},"/b":{"get":)"
              R"({"operationId":"get","responses":{}},"post":{"operationId":"first post","responses":{}}}},)"
              R"("components":{"schemas":{"U":{"type":"object"},"X":{"type":"boolean"}}}})");
}

}  // namespace
