// The nineteen operations of the finished document, each compared with its
// written form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/openapi/support.h"

namespace {

// Holds a table of expected operations, put together from small JSON text fragments, against the
// finished document. The first test looks up each entry by path and method and compares the dumped
// text; the second checks the set and order of paths and the number of operations, which the table
// lookup alone would not notice. Expected text is parsed and dumped again, so its spacing is free,
// but the ordered JSON type keeps the key order and a swapped key fails. Both tests ask for the
// document anew and change no shared state.
std::string compact(const std::string& text) { return nlohmann::ordered_json::parse(text).dump(); }

// Names are pasted in without escaping here and in the helpers below, so a name or description
// holding a quote or backslash would break the JSON.
std::string ref(const std::string& name) { return R"({"$ref":"#/components/schemas/)" + name + R"("})"; }
// Null has to come first: arrays are compared in order, and the model writes null before the
// reference.
std::string null_or(const std::string& name) { return R"({"oneOf":[{"type":"null"},)" + ref(name) + "]}"; }
std::string array_of(const std::string& items) { return R"({"type":"array","items":)" + items + "}"; }

// {"name": ..., "in": "query", "description": ..., "required": ..., "schema": ...}
std::string query(const std::string& name, const std::string& description, bool required, const std::string& schema) {
    return R"({"name":")" + name + R"(","in":"query","description":")" + description + R"(","required":)" +
           (required ? "true" : "false") + R"(,"schema":)" + schema + "}";
}

// Returns a member, "200":{...}, not a complete object. The caller supplies the braces of
// "responses" and the commas between members. The three closing braces end the media type, the
// content and the response.
std::string json_200(const std::string& schema) {
    return R"("200":{"description":"Success","content":{"application/json":{"schema":)" + schema + "}}}";
}

// A member for "responses" like json_200, for a plain text answer: text("404", "Not Found") begins
// "404":{"description":"Not Found". The status is quoted because JSON keys are strings.
std::string text(const std::string& status, const std::string& description) {
    return "\"" + status + R"(":{"description":")" + description +
           R"(","content":{"text/plain":{"schema":{"type":"string"}}}})";
}

// Written out in full because query() has no place for an "example". The integer schema stands
// inline, not as a reference, and has a lower bound only.
const std::string kPage =
    R"({"name":"page","in":"query","description":"The page number to return, defaults to 0","required":false,)"
    R"("schema":{"type":"integer","format":"int64","minimum":0},"example":0})";
// "maximum" stands before "minimum" because the model writes them in that order; swapping them
// here would fail the comparison.
const std::string kLimit =
    R"({"name":"limit","in":"query","description":"The maximum number of items to return per page, defaults to 100",)"
    R"("required":false,"schema":{"type":"integer","format":"int32","maximum":1000,"minimum":1},"example":100})";

// Four parameters joined by commas, with none at the end: /api/v3/best closes the array right
// after them, while /api/v3/bests adds a comma and its own "count". Their order counts, since
// parameters are an array.
std::string best_filters() {
    return query("track", "Track ID, if absent returns data for all tracks", false, ref("i16")) + "," +
           query("event", "Event ID, if absent returns data for all events", false, ref("i64")) + "," +
           query("driver", "Driver ID, if absent returns data for all drivers", false, ref("i16")) + "," +
           query("category", "Vehicle category, if None defaults to all available", false, ref("SpeedCategory"));
}

// The path must equal the document's key exactly, with the template kept as {id}. The json is one
// complete operation object.
struct Case {
    std::string method;  // "get" or "post"
    std::string path;
    std::string json;
};

// The order of entries is free, since each is looked up by path and method. Within an entry the
// keys must follow the model's order: description, operationId, parameters, requestBody,
// responses. The "}}" at the end of an entry built with json_200 closes "responses" and then the
// operation.
std::vector<Case> expected_operations() {
    // Shared by the v3 and v4 event operations. The standings operation takes its id in the path,
    // so that parameter is written out there.
    const std::string event_id = query("id", "Event ID, required", true, ref("i64"));
    // An array of two 32-bit integers, such as [3, 12]; "items": false refuses a third. The
    // standings answer is a list of these pairs, or null.
    const std::string pair = R"({"type":"array","items":false,"prefixItems":[{"type":"integer","format":"int32"},)"
                             R"({"type":"integer","format":"int32"}]})";
    // Something not found is documented in two ways. The v3 event, lap, season and car answer 200
    // with a schema that admits null, while the v4 event, track and driver document a 404 with
    // plain text. The post has a 200 without content, so it does not use json_200.
    return {
        {"post", "/api/v2/events",
         R"({"operationId":"post","requestBody":{"content":{"application/json":{"schema":)" + ref("Interface.Wrapper") +
             R"(}},"required":true},"responses":{"200":{"description":"Success"}}})"},
        {"get", "/api/v2/events",
         R"({"operationId":"get_event","parameters":[)" + query("season", "Season ID, optional", false, ref("i16")) +
             "," + query("driver", "Driver ID, optional", false, ref("i16")) + "," +
             query("track", "Track ID, optional", false, ref("i16")) + "," + kPage + "," + kLimit +
             R"(],"responses":{)" + json_200(ref("PaginatedResult_Vec_entity.events.Event")) + "}}"},
        {"get", "/api/v3/event",
         R"({"operationId":"get_event_v3","parameters":[)" + event_id + R"(],"responses":{)" +
             json_200(null_or("EventExtended")) + "}}"},
        {"get", "/api/v4/event",
         R"({"operationId":"get_event_v4","parameters":[)" + event_id + R"(],"responses":{)" + json_200(ref("Event")) +
             "," + text("400", "Bad Request") + "," + text("403", "Invalid Event") + "," + text("404", "Not Found") + "," +
             text("500", "Internal Server Error") + "}}"},
        {"get", "/api/v3/event/{id}/standings",
         R"({"operationId":"get_event_standings","parameters":[{"name":"id","in":"path","description":"Event ID, required",)"
         R"("required":true,"schema":)" + ref("i64") + R"(}],"responses":{)" +
             json_200(R"({"type":["array","null"],"items":)" + pair + "}") + "}}"},
        {"get", "/api/v2/tv_data",
         R"({"operationId":"tv_data","responses":{)" + json_200(ref("TvData")) + "," + text("400", "Bad Request") +
             "," + text("500", "Internal Server Error") + "}}"},
        {"get", "/api/v3/best",
         R"({"operationId":"get_best","parameters":[)" + best_filters() + R"(],"responses":{)" +
             json_200(ref("BestComposite")) + "}}"},
        {"get", "/api/v3/bests",
         R"({"operationId":"get_bests","parameters":[)" + best_filters() + "," +
             query("count", "Best count, limits amount of best records returned per sector, category and driver",
                   false, R"({"type":"integer","format":"int32"})") +
             R"(],"responses":{)" + json_200(ref("BestsComposite")) + "}}"},
        // A lap that does not exist is answered with null: no 404.
        {"get", "/api/v2/lap",
         R"({"operationId":"api_get_lap","parameters":[)" +
             query("event", "Event ID, if not supplied no data will be returned", true, ref("i64")) + "," +
             query("driver", "Driver ID, if not supplied no data will be returned", true, ref("i16")) + "," +
             query("lap", "Lap number, if not supplied no data will be returned", true, ref("i16")) +
             R"(],"responses":{)" + json_200(null_or("entity.laps.Lap")) + "," + text("400", "Bad input") + "}}"},
        {"get", "/api/v2/track",
         R"({"operationId":"get_track","parameters":[)" +
             query("track", "Track ID, if not supplied no data will be returned", true, ref("i16")) +
             R"(],"responses":{)" + json_200(ref("Track")) + "," + text("404", "Not found") + "}}"},
        {"get", "/api/v2/tracks",
         R"({"operationId":"get_tracks","responses":{)" + json_200(array_of(ref("Track"))) + "}}"},
        {"get", "/api/v2/laps",
         R"({"description":"Returns a paginated list of all laps for a driver. Optional filters: Event ID and Driver ID",)"
         R"("operationId":"api_get_laps","parameters":[)" + query("event", "Event ID, optional", false, ref("i64")) +
             "," + query("driver", "Driver ID, optional", false, ref("i16")) + "," + kPage + "," + kLimit +
             R"(],"responses":{)" + json_200(ref("PaginatedResult_Vec_entity.laps.Lap")) + "," +
             text("400", "Bad input") + "}}"},
        {"get", "/api/v2/drivers",
         R"({"operationId":"get_all","responses":{)" + json_200(array_of(ref("entity.drivers.Driver"))) + "}}"},
        {"get", "/api/v2/driver",
         R"({"description":"Returns various driver statistics. Note: category averages do NOT account for different tracks",)"
         R"("operationId":"get_driver_stats","parameters":[)" + query("id", "Driver ID", true, ref("i16")) +
             R"(],"responses":{)" + json_200(ref("DriverStats")) + "," + text("404", "Not Found") + "}}"},
        {"get", "/api/v2/season",
         R"({"operationId":"get_season","parameters":[)" +
             query("id", "Season ID, returns latest season if not specified", false, ref("i16")) +
             R"(],"responses":{)" + json_200(null_or("entity.seasons.Season")) + "}}"},
        {"get", "/api/v2/season/standings",
         R"({"operationId":"get_standings","parameters":[)" +
             query("id", "Season ID, optional, uses latest Season if not specified", false, ref("i16")) + "," +
             query("driver", "Driver ID, optional", false, array_of(ref("i16"))) + R"(],"responses":{)" +
             json_200(array_of(ref("DriverSeasonStanding"))) + "}}"},
        {"get", "/api/v1/car",
         R"({"operationId":"get_car","parameters":[)" + query("id", "Car ID, required", true, ref("i16")) +
             R"(],"responses":{)" + json_200(null_or("Model")) + "}}"},
        {"get", "/api/v1/cars", R"({"operationId":"get_cars","responses":{)" + json_200(array_of(ref("Model"))) + "}}"},
        {"get", "/api/v1/cars/scores",
         R"({"operationId":"get_car_scores","responses":{)" + json_200(array_of(ref("CarScoreContainer"))) + "}}"},
    };
}

TEST(Operations, EachIsWrittenExactly) {
    // The ordered type keeps the keys as they stand in the text. The plain json type would sort
    // them and hide a wrong order.
    const auto document = nlohmann::ordered_json::parse(openapi_test::expected_document().to_string());
    const auto cases = expected_operations();
    // Guards the table only: an entry dropped from it would otherwise go unnoticed. An extra
    // operation in the document is caught by the count in the next test.
    ASSERT_EQ(cases.size(), 19u);
    for (const auto& c : cases) {
        // A path missing from the document makes at() throw, which fails the test and leaves the
        // later cases unchecked.
        const auto& item = document.at("paths").at(c.path);
        ASSERT_TRUE(item.contains(c.method)) << c.method << " " << c.path;
        // EXPECT, not ASSERT, so that one run reports each operation whose text differs.
        EXPECT_EQ(item.at(c.method).dump(), compact(c.json)) << c.method << " " << c.path;
    }
}

// Eighteen paths in byte order; the data interface's path holds both of its
// operations, "get" written first although "post" is registered first.
TEST(Operations, EighteenPathsNineteenOperations) {
    const auto document = nlohmann::ordered_json::parse(openapi_test::expected_document().to_string());
    std::vector<std::string> paths;
    std::size_t operations = 0;
    for (const auto& [path, item] : document.at("paths").items()) {
        paths.push_back(path);
        // Counts the keys of the path item, which equals its operations only while the item holds
        // nothing but methods. A key such as "parameters" at path level would be counted too.
        operations += item.size();
    }
    // Comparing vectors checks order as well as content. In byte order a path comes before a
    // longer one that begins with it, so /api/v1/car precedes /api/v1/cars, and that precedes
    // /api/v1/cars/scores.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/api/v1/car", "/api/v1/cars", "/api/v1/cars/scores", "/api/v2/driver", "/api/v2/drivers",
                         "/api/v2/events", "/api/v2/lap", "/api/v2/laps", "/api/v2/season",
                         "/api/v2/season/standings", "/api/v2/track", "/api/v2/tracks", "/api/v2/tv_data",
                         "/api/v3/best", "/api/v3/bests", "/api/v3/event", "/api/v3/event/{id}/standings",
                         "/api/v4/event"}));
    // Seventeen paths with one operation each, and /api/v2/events with two.
    EXPECT_EQ(operations, 19u);
    std::vector<std::string> methods;
    // The keys are collected in written order, so the comparison below fails if "post" comes
    // first, even with both methods present.
    for (const auto& [method, op] : document.at("paths").at("/api/v2/events").items()) methods.push_back(method);
    EXPECT_EQ(methods, (std::vector<std::string>{"get", "post"}));
}

}  // namespace
