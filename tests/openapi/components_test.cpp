// Every component of the finished document, compared with its written form.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/openapi/support.h"

namespace {

using openapi_test::component_text;
using openapi_test::expected_document;

// The compact form of an expected text written with spaces and line breaks
// (key order kept).
std::string compact(const std::string& text) { return nlohmann::ordered_json::parse(text).dump(); }

// The text of `name`'s reference, and of "null or" that reference.
std::string ref(const std::string& name) { return R"({"$ref":"#/components/schemas/)" + name + R"("})"; }
// The null branch comes first, and since the tests compare text, that order counts. null_or("i16")
// gives {"oneOf":[{"type":"null"},{"$ref":"#/components/schemas/i16"}]}. A reference has no type
// list of its own to which "null" could be added, unlike the nullable constants below.
std::string null_or(const std::string& name) { return R"({"oneOf":[{"type":"null"},)" + ref(name) + "]}"; }
// `items` is a finished schema text and not a component name, so calls nest:
// array_of(array_of(ref("BestData"))) is a list of lists, and array_of(kEventsRow) writes the
// whole row in place.
std::string array_of(const std::string& items) { return R"({"type":"array","items":)" + items + "}"; }

// These constants are written in place, while ref("i32") yields a reference to a component with
// the same content as kInt32. The document uses both forms, even within one component: in
// BestData, "sector" is the inline integer and "time" is the reference. Exchanging one for the
// other keeps the meaning but fails the text comparison.
const std::string kInt32 = R"({"type":"integer","format":"int32"})";
const std::string kInt64 = R"({"type":"integer","format":"int64"})";
const std::string kString = R"({"type":"string"})";
// An inline nullable type lists "null" second inside "type", the reverse of null_or, where the
// null branch stands first.
const std::string kNullableString = R"({"type":["string","null"]})";
const std::string kNullableInt32 = R"({"type":["integer","null"],"format":"int32"})";
const std::string kNullableInt64 = R"({"type":["integer","null"],"format":"int64"})";

// Serves twice: as the component entity.events.Event and, written in place, as the item of the
// paginated events result. An edit here changes both expectations. "required" keeps an order of
// its own, starting with "id", while the properties stand in byte order. The two nullable
// properties, "driver_ids" and "season_id", are left out of "required".
const std::string kEventsRow = R"({"type":"object","required":["id","alias","type","track_id"],"properties":{
    "alias":{"type":"string"},
    "driver_ids":{"type":["array","null"],"items":{"type":"integer","format":"int32"}},
    "id":{"type":"integer","format":"int64"},
    "season_id":{"type":["integer","null"],"format":"int32"},
    "track_id":{"type":"integer","format":"int32"},
    "type":{"type":"string"}}})";

// Like the events row, this text is both a component and the inline item of a paginated result.
// All five properties are required and none is nullable. The line breaks and indentation do no
// harm, because compact() removes them before the comparison.
const std::string kLapsRow = R"({"type":"object","required":["event_id","lap","driver_id","sector_times","total_time"],
  "properties":{
    "driver_id":{"type":"integer","format":"int32"},
    "event_id":{"type":"integer","format":"int64"},
    "lap":{"type":"integer","format":"int32"},
    "sector_times":{"type":"array","items":{"type":"integer","format":"int32"}},
    "total_time":{"type":"integer","format":"int32"}}})";

// Only the type depends on `nullable`; the pattern stays the same and asks for at least one digit
// with no sign, so "12" matches while "" and "-1" do not. In Pagination, "last" passes true and
// "limit" and "page" pass false.
std::string decimal_digits(bool nullable) {
    // The leading std::string is needed: both branches of the conditional are plain character
    // pointers, and adding a literal to a pointer does not compile. The quotes inside the raw
    // literals belong to the JSON, so the false branch contributes "string" with its quotes.
    return std::string(R"({"type":)") + (nullable ? R"(["string","null"])" : R"("string")") +
           R"(,"pattern":"^[0-9]+$"})";
}

// An average variant whose properties, in byte order, are `properties`.
std::string average_variant(const std::string& required, const std::string& properties) {
    // Both arguments are fragments: `required` is a comma-separated list of quoted names without
    // brackets, and `properties` is a list of key and schema pairs without braces. The caller
    // supplies the commas between them and the byte order of the keys, for nothing is sorted here.
    return R"({"type":"object","required":[)" + required + R"(],"properties":{)" + properties + "}}";
}

// Gives a key with its schema, not a complete object, so it can be spliced into a property list.
// The callers put it last, since "type" sorts after "car", "category", "data" and "event". The
// enum holds a single value, and that value tells the variants of AverageType apart.
std::string average_tag(const std::string& tag) { return R"("type":{"type":"string","enum":[")" + tag + R"("]})"; }

// Another fragment with its key, shared by the four average variants. Each slot of the array may
// be null or an AverageData. Its place differs between variants because the keys are in byte
// order: after "car" and "category", but before "event" and "type".
const std::string kAverageSlots = R"("data":)" + array_of(null_or("AverageData"));

// Unlike average_tag, this returns a complete object schema. LapCountType needs that form because
// it joins parts through allOf: the LapCount reference, then an object with the extra keys if
// there are any, and this tag object last.
std::string tag_object(const std::string& tag) {
    return R"({"type":"object","required":["type"],"properties":{"type":{"type":"string","enum":[")" + tag +
           R"("]}}})";
}

// The race-event kinds in union order, and the content of the first five.
const std::vector<std::string> kTags = {
    "ui.lap_update",        "event.start",         "event.end",           "util.set_active_track",
    "event.change_status",  "ui.remove_car_from_session", "events.weather_change", "events.weather_update",
    "race.vcs_deployed",    "race.vcs_retracted",  "race.penalty_update", "race.damage_update",
    "util.fuel_update",     "events.tire_change",  "events.pit.enter",    "events.pit.leave",
    "ui.reset",             "cu.send_esc_command", "cu.send_start_command", "ui.sector_for_car"};
// Paired with kTags by index, so the order of both lists matters: "ui.lap_update" at 0 carries
// Interface.LapUpdate and "event.change_status" at 4 carries Interface.StatusChange. A tag
// inserted among the first five shifts the contents after it to the wrong kinds. A kind that gains
// content has to stand directly behind these five, with its component added here.
const std::vector<std::string> kContents = {"Interface.LapUpdate", "Interface.Event.Info", "Interface.RaceResult",
                                            "Interface.Track.Info", "Interface.StatusChange"};

// Builds the text of Interface.Event.Type, one oneOf branch for each of the 20 tags in the order
// of kTags. The result has no spaces, but it still passes through compact() like the other
// expected texts, which also makes a missing bracket show up as a parse error.
std::string race_event_union() {
    std::string out = R"({"oneOf":[)";
    for (std::size_t i = 0; i < kTags.size(); ++i) {
        std::string tag = R"({"type":"string","enum":[")" + kTags[i] + R"("]})";
        // The comma goes in front of each branch but the first, so none is left hanging before the
        // closing bracket.
        if (i > 0) out += ",";
        // With five contents, indexes 0 to 4 take this branch. Index 5,
        // "ui.remove_car_from_session", is the first to fall through to the form without data.
        if (i < kContents.size()) {
            // "event_data" precedes "event_type" in both the required list and the properties, as
            // "d" sorts before "t". The content is a reference, so its fields are checked under
            // the component's own name and not here.
            out += R"({"type":"object","required":["event_data","event_type"],"properties":{"event_data":)" +
                   ref(kContents[i]) + R"(,"event_type":)" + tag + "}}";
        } else {
            // A kind without content does not mention "event_data" at all; it is neither declared
            // as nullable nor listed as required.
            out += R"({"type":"object","required":["event_type"],"properties":{"event_type":)" + tag + "}}";
        }
    }
    return out + "]}";
}

// Name -> written form, for all 53 components.
std::map<std::string, std::string> expected_components() {
    // The keys of each "properties" object have to be typed in byte order, because compact() keeps
    // the order it reads. "required" follows a separate order, as in BestData, which begins with
    // "track" while its properties begin with "car". Components that extend another one use allOf
    // with the base reference first and the added keys in a second object. The order of the rows
    // does not matter, since the map sorts them, but a repeated name would be dropped without
    // notice, and only the size check further down would show it.
    return {
        {"AverageData", R"({"type":"object","required":["average","median","best"],"properties":{"average":)" +
                            ref("i32") + R"(,"best":)" + ref("i32") + R"(,"median":)" + ref("i32") + "}}"},
        {"AverageType",
         R"({"oneOf":[)" +
             average_variant(R"("data","type")", kAverageSlots + "," + average_tag("overall")) + "," +
             average_variant(R"("category","data","type")", R"("category":)" + ref("SpeedCategory") + "," +
                                                                kAverageSlots + "," + average_tag("category")) +
             "," +
             average_variant(R"("event","data","type")",
                             kAverageSlots + R"(,"event":)" + ref("i64") + "," + average_tag("event")) +
             "," +
             average_variant(R"("car","data","type")",
                             R"("car":)" + ref("i16") + "," + kAverageSlots + "," + average_tag("car")) +
             "]}"},
        {"BestComposite", R"({"type":"object","required":["data","drivers"],"properties":{"data":)" +
                              array_of(null_or("BestData")) + R"(,"drivers":)" +
                              array_of(ref("entity.drivers.Driver")) + "}}"},
        {"BestContainer", R"({"type":"object","required":["Track","Event","Driver"],"properties":{"Driver":)" +
                              array_of(ref("BestData")) + R"(,"Event":)" + array_of(ref("BestData")) +
                              R"(,"Track":)" + array_of(ref("BestData")) + "}}"},
        {"BestData",
         R"({"type":"object","required":["track","event","speed","driver","sector","lap","time","car","record_type"],)"
         R"("properties":{"car":)" + ref("i16") + R"(,"driver":)" + ref("i16") + R"(,"event":)" + ref("i64") +
             R"(,"lap":)" + ref("i16") + R"(,"record_type":)" + ref("RecordType") + R"(,"sector":)" + kInt32 +
             R"(,"speed":)" + ref("SpeedCategory") + R"(,"time":)" + ref("i32") + R"(,"track":)" + ref("i16") + "}}"},
        {"BestsComposite", R"({"type":"object","required":["data","drivers"],"properties":{"data":)" +
                               array_of(array_of(ref("BestData"))) + R"(,"drivers":)" +
                               array_of(ref("entity.drivers.Driver")) + "}}"},
        {"Car.Scale", R"({"type":"string","enum":["1:32"]})"},
        {"CarScoreContainer", R"({"allOf":[)" + ref("CarScoreSet") +
                                  R"(,{"type":"object","required":["id","tracks"],"properties":{"id":)" + ref("i16") +
                                  R"(,"tracks":)" + array_of(ref("TrackScoreContainer")) + "}}]}"},
        {"CarScoreSet", R"({"type":"object","required":["overall","sectors"],"properties":{"overall":)" + ref("u16") +
                            R"(,"sectors":)" + array_of(null_or("u16")) + "}}"},
        {"CategoryScoreContainer", R"({"allOf":[)" + ref("CarScoreSet") +
                                       R"(,{"type":"object","required":["id"],"properties":{"id":)" +
                                       ref("SpeedCategory") + "}}]}"},
        {"DriverInformation", R"({"allOf":[)" + ref("entity.drivers.Driver") +
                                  R"(,{"type":"object","required":["car","category"],"properties":{"car":)" +
                                  ref("i16") + R"(,"category":)" + ref("SpeedCategory") + R"(,"points":)" +
                                  null_or("i16") + "}}]}"},
        {"DriverSeasonStanding",
         R"({"type":"object","required":["driver","points","races"],"properties":{"driver":)" + ref("i16") +
             R"(,"points":)" + ref("i16") + R"(,"races":)" + array_of(ref("i64")) + R"(,"rank":)" + null_or("i8") +
             "}}"},
        {"DriverSeasonWrapper", R"({"allOf":[)" + ref("DriverSeasonStanding") +
                                    R"(,{"type":"object","required":["season"],"properties":{"season":)" +
                                    ref("i16") + "}}]}"},
        {"DriverStats",
         R"({"type":"object","required":["info","seasons","cars","lap_counts","averages"],"properties":{"averages":)" +
             array_of(ref("AverageType")) + R"(,"cars":)" + array_of(ref("Model")) + R"(,"info":)" +
             ref("entity.drivers.Driver") + R"(,"lap_counts":)" + array_of(ref("LapCountType")) + R"(,"seasons":)" +
             array_of(ref("DriverSeasonWrapper")) + "}}"},
        {"Event",
         R"({"type":"object","required":["id","title","type","track","drivers","laps","bests"],"properties":{"bests":)" +
             ref("BestContainer") + R"(,"drivers":)" + array_of(ref("DriverInformation")) + R"(,"id":)" + ref("i64") +
             R"(,"laps":)" + array_of(ref("entity.laps.Lap")) + R"(,"season":)" + null_or("i16") + R"(,"title":)" +
             kString + R"(,"track":)" + ref("entity.tracks.Track") + R"(,"type":)" + ref("Event.Type") + "}}"},
        {"Event.Status",
         R"({"type":"string","enum":["ended","prepare_for_start","starting","running","suspended","restarting"]})"},
        {"Event.StatusChange", R"({"type":"object","required":["time","state"],"properties":{"state":)" +
                                   ref("Event.Status") + R"(,"time":)" + ref("i64") + "}}"},
        {"Event.Type", R"({"type":"string","enum":["race","qualifying","practice"]})"},
        {"EventExtended", R"({"allOf":[)" + ref("entity.events.Event") +
                              R"(,{"type":"object","required":["standings"],"properties":{"standings":)" +
                              array_of(R"({"type":"array","items":false,"prefixItems":[)" + kInt32 + "," + kInt32 +
                                       "]}") +
                              "}}]}"},
        {"Interface.Car.Info", R"({"type":"object","required":["id","name"],"properties":{"brakes":)" +
                                   null_or("i16") + R"(,"fuel":)" + null_or("i16") + R"(,"id":)" + ref("i16") +
                                   R"(,"name":)" + ref("String") + R"(,"scale":)" + null_or("Car.Scale") +
                                   R"(,"speed":)" + null_or("i16") + "}}"},
        {"Interface.Driver.Info", R"({"type":"object","required":["id","name"],"properties":{"id":)" + ref("i16") +
                                      R"(,"name":)" + ref("String") + R"(,"name_short":)" + null_or("String") +
                                      R"(,"start_no":)" + null_or("i16") + R"(,"start_no_color_background":)" +
                                      null_or("String") + R"(,"start_no_color_border":)" + null_or("String") +
                                      R"(,"start_no_color_text":)" + null_or("String") + R"(,"start_no_text_style":)" +
                                      null_or("TextStyle") + "}}"},
        {"Interface.Event.Info", R"({"type":"object","required":["type","track","event_id"],"properties":{"duration":)" +
                                     null_or("i16") + R"(,"event_id":)" + ref("i64") + R"(,"laps":)" +
                                     kNullableString + R"(,"track":)" + ref("Interface.Track.Info") + R"(,"type":)" +
                                     ref("Event.Type") + "}}"},
        {"Interface.Event.Type", race_event_union()},
        // The lap figures of a lap update, under their own name.
        {"Interface.LapData", R"({"type":"object","required":["lap","laptime_raw"],"properties":{"lap":)" +
                                  ref("i16") + R"(,"laptime_raw":)" + ref("i32") + R"(,"sector_1_raw":)" +
                                  null_or("i32") + R"(,"sector_2_raw":)" + null_or("i32") + R"(,"sector_3_raw":)" +
                                  null_or("i32") + "}}"},
        // The whole lap update: the figures, the driver and the car.
        {"Interface.LapUpdate", R"({"allOf":[)" + ref("Interface.LapData") +
                                    R"(,{"type":"object","required":["driver_data","car_data"],"properties":{"car_data":)" +
                                    ref("Interface.Car.Info") + R"(,"driver_data":)" + ref("Interface.Driver.Info") +
                                    "}}]}"},
        {"Interface.RaceResult", R"({"type":"object","additionalProperties":{"type":"string"}})"},
        {"Interface.StatusChange", R"({"type":"object","properties":{"event_id":)" + null_or("i64") + R"(,"new":)" +
                                       null_or("Event.Status") + R"(,"old":)" + null_or("Event.Status") + "}}"},
        // "length" is a decimal text, as the intake reads it.
        {"Interface.Track.Info",
         R"({"type":"object","required":["id","name"],"properties":{"id":)" + ref("i16") +
             R"(,"length":{"type":["string","null"],"pattern":"^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?$"})"
             R"(,"name":)" + ref("String") + R"(,"name_short":)" + null_or("String") + R"(,"track_svg":)" +
             null_or("String") + "}}"},
        {"Interface.Wrapper", R"({"allOf":[)" + ref("Interface.Event.Type") +
                                  R"(,{"type":"object","required":["time"],"properties":{"time":)" + ref("i64") +
                                  "}}]}"},
        {"LapCount", R"({"type":"object","required":["total","practice","race","qualifying"],"properties":{
            "practice":{"type":"integer","format":"int32","minimum":0},
            "qualifying":{"type":"integer","format":"int32","minimum":0},
            "race":{"type":"integer","format":"int32","minimum":0},
            "total":{"type":"integer","format":"int32","minimum":0}}})"},
        {"LapCountType",
         R"({"oneOf":[)"
         R"({"allOf":[)" + ref("LapCount") + "," + tag_object("overall") + "]}," +
             R"({"allOf":[)" + ref("LapCount") + R"(,{"type":"object","required":["track"],"properties":{"track":)" +
             ref("i16") + "}}," + tag_object("track") + "]}," + R"({"allOf":[)" + ref("LapCount") +
             R"(,{"type":"object","required":["track","category"],"properties":{"category":)" +
             ref("SpeedCategory") + R"(,"track":)" + ref("i16") + "}}," + tag_object("track_category") + "]}," +
             R"({"allOf":[)" + ref("LapCount") +
             R"(,{"type":"object","required":["category"],"properties":{"category":)" + ref("SpeedCategory") +
             "}}," + tag_object("category") + "]}," + R"({"allOf":[)" + ref("LapCount") +
             R"(,{"type":"object","required":["car"],"properties":{"car":)" + ref("i16") + "}}," +
             tag_object("car") + "]}]}"},
        {"Model", R"({"type":"object","required":["id","name","scale"],"properties":{
            "brand":{"type":["string","null"]},
            "brand_logo":{"type":["string","null"]},
            "id":{"type":"integer","format":"int32"},
            "image":{"type":["string","null"]},
            "name":{"type":"string"},
            "name_short":{"type":["string","null"]},
            "number":{"type":["integer","null"],"format":"int32"},
            "scale":{"type":"integer","format":"int32"}}})"},
        {"PaginatedResult_Vec_entity.events.Event", R"({"type":"object","required":["data","pagination"],"properties":{"data":)" +
                                                        array_of(kEventsRow) + R"(,"pagination":)" +
                                                        ref("Pagination") + "}}"},
        {"PaginatedResult_Vec_entity.laps.Lap", R"({"type":"object","required":["data","pagination"],"properties":{"data":)" +
                                                    array_of(kLapsRow) + R"(,"pagination":)" + ref("Pagination") +
                                                    "}}"},
        // The page numbers as the answers write them: decimal texts, "last" or null.
        {"Pagination", R"({"type":"object","properties":{"last":)" + decimal_digits(true) + R"(,"limit":)" +
                           decimal_digits(false) + R"(,"page":)" + decimal_digits(false) + "}}"},
        {"RecordType", R"({"type":"string","enum":["Track","Event","Driver","Car"]})"},
        {"SpeedCategory", R"({"type":"string","enum":["Unknown","S+","S","A+","A","B","B+","C"]})"},
        {"String", kString},
        {"TextStyle", R"({"type":"string","enum":["normal"]})"},
        {"Track", R"({"allOf":[)" + ref("entity.tracks.Track") +
                      R"(,{"type":"object","required":["events","seasons"],"properties":{"events":)" +
                      array_of(ref("i64")) + R"(,"seasons":)" + array_of(ref("i16")) + "}}]}"},
        {"TrackScoreContainer", R"({"allOf":[)" + ref("CarScoreSet") +
                                    R"(,{"type":"object","required":["id","categories"],"properties":{"categories":)" +
                                    array_of(ref("CategoryScoreContainer")) + R"(,"id":)" + ref("i16") + "}}]}"},
        {"TvData",
         R"({"type":"object","required":["track","drivers","event","event_state","laps"],"properties":{"drivers":)" +
             array_of(ref("DriverInformation")) + R"(,"event":)" + ref("entity.events.Event") + R"(,"event_state":)" +
             ref("Event.StatusChange") + R"(,"laps":)" + array_of(ref("entity.laps.Lap")) + R"(,"track":)" +
             ref("entity.tracks.Track") + "}}"},
        {"entity.drivers.Driver", R"({"type":"object","required":["id","name"],"properties":{
            "id":{"type":"integer","format":"int32"},
            "name":{"type":"string"},
            "name_short":{"type":["string","null"]},
            "picture":{"type":["string","null"]},
            "start_no":{"type":["integer","null"],"format":"int32"},
            "start_no_color_background":{"type":["string","null"]},
            "start_no_color_border":{"type":["string","null"]},
            "start_no_color_text":{"type":["string","null"]},
            "start_no_text_style":{"type":["string","null"]}}})"},
        {"entity.events.Event", kEventsRow},
        {"entity.laps.Lap", kLapsRow},
        {"entity.seasons.Season", R"({"type":"object","required":["id","title","start_date"],"properties":{
            "end_date":)" + kNullableInt64 + R"(,"id":)" + kInt32 + R"(,"start_date":)" + kInt64 +
                                      R"(,"title":)" + kString + "}}"},
        {"entity.tracks.Track", R"({"type":"object","required":["id","name","sectors"],"properties":{
            "id":)" + kInt32 + R"(,"image":)" + kNullableString + R"(,"length":)" + kNullableInt32 +
                                    R"(,"name":)" + kString + R"(,"name_short":)" + kNullableString + R"(,"sectors":)" +
                                    kInt32 + R"(,"track_svg":)" + kNullableString + "}}"},
        // The narrow integers with their ranges, as the readers hold them.
        {"i16", R"({"type":"integer","format":"int32","maximum":32767,"minimum":-32768})"},
        {"i32", kInt32},
        {"i64", kInt64},
        {"i8", R"({"type":"integer","format":"int32","maximum":127,"minimum":-128})"},
        {"u16", R"({"type":"integer","format":"int32","minimum":0})"},
        {"u64", R"({"type":"integer","format":"int64","minimum":0})"},
    };
}

// Walks the expected table and not the document, so a component that the document holds beyond the
// table goes unnoticed here. The name list in the next test covers that case.
TEST(Components, EachIsWrittenExactly) {
    const auto document = expected_document();
    for (const auto& [name, text] : expected_components()) {
        // Only the expected side is compacted, so the document's own text must already be free of
        // spaces. Comparing strings makes key order part of the check: a component starts with
        // "type", then "required", then "properties", and a sorting JSON type would turn that into
        // "properties", "required", "type". Because this is an EXPECT, one run reports each
        // component that differs, with its name.
        EXPECT_EQ(component_text(document, name), compact(text)) << name;
    }
}

// The 53 names in byte order: upper-case names first, then the dotted row
// names, then the primitives ("i8" after "i64").
TEST(Components, AreTheFiftyThreeInByteOrder) {
    // Byte order differs from dictionary order in a few places. The dot sorts before letters, so
    // "Event.Type" precedes "EventExtended" and "Car.Scale" precedes "CarScoreContainer". Capitals
    // sort before small letters, so "BestData" precedes "BestsComposite". A name that is the start
    // of another comes first, as "LapCount" does before "LapCountType". A new component has to be
    // entered at its byte position.
    const std::vector<std::string> expected = {
        "AverageData", "AverageType", "BestComposite", "BestContainer", "BestData", "BestsComposite", "Car.Scale",
        "CarScoreContainer", "CarScoreSet", "CategoryScoreContainer", "DriverInformation", "DriverSeasonStanding",
        "DriverSeasonWrapper", "DriverStats", "Event", "Event.Status", "Event.StatusChange", "Event.Type",
        "EventExtended", "Interface.Car.Info", "Interface.Driver.Info", "Interface.Event.Info",
        "Interface.Event.Type", "Interface.LapData", "Interface.LapUpdate", "Interface.RaceResult",
        "Interface.StatusChange", "Interface.Track.Info", "Interface.Wrapper", "LapCount", "LapCountType", "Model",
        "PaginatedResult_Vec_entity.events.Event", "PaginatedResult_Vec_entity.laps.Lap", "Pagination",
        "RecordType", "SpeedCategory", "String", "TextStyle", "Track", "TrackScoreContainer", "TvData",
        "entity.drivers.Driver", "entity.events.Event", "entity.laps.Lap", "entity.seasons.Season",
        "entity.tracks.Track", "i16", "i32", "i64", "i8", "u16", "u64"};
    // The ordered type keeps the names as the text lists them. The default JSON type would sort
    // the keys while parsing, and a document written in the wrong order would then pass. If
    // "components" or "schemas" were absent, at() would throw and the test would fail.
    const auto json = nlohmann::ordered_json::parse(expected_document().to_string());
    std::vector<std::string> written;
    // Only the names are collected; the content of the schemas is the business of the test above.
    for (const auto& [name, schema] : json.at("components").at("schemas").items()) written.push_back(name);
    // Comparing whole vectors catches a missing name, an extra one and a wrong position in a
    // single check.
    EXPECT_EQ(written, expected);
    // Ties the table of written forms to this list. A row missing from the table would otherwise
    // just mean one comparison fewer in the first test, and two rows with the same name would
    // collapse into one. Adding a component means changing the table, the list above and this
    // number together.
    EXPECT_EQ(expected_components().size(), 53u);
}

// Every reference in the document names a component it holds.
TEST(Components, EveryReferenceResolves) {
    // The serialized text is searched instead of the schema tree, so references at any depth are
    // found, including those outside the components, without code that knows the document's
    // structure.
    const std::string text = expected_document().to_string();
    const auto document = expected_document();
    // Matches the compact form only, with no space after the colon. If the serializer began to
    // write spaces, the search would find nothing, and the count at the end would fail.
    const std::string prefix = "\"$ref\":\"#/components/schemas/";
    std::size_t refs = 0;
    // Restarting one character further on is enough to leave the current match. The prefix cannot
    // overlap itself, as its opening quote and dollar sign occur in it just once, so each
    // reference is counted one time.
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        // The prefix is 29 characters long and ends with the slash, so `begin` is the first
        // character of the component's name.
        const auto begin = at + prefix.size();
        // The name ends at the next quote. For a reference to i16, that quote is found at begin +
        // 3, and the three characters from `begin` are "i16". The second argument of substr is a
        // length, hence the subtraction.
        const std::string name = text.substr(begin, text.find('"', begin) - begin);
        // A dangling name is reported and the loop goes on, so one run lists all of them; a name
        // referenced in several places is reported for each.
        EXPECT_TRUE(document.schemas.contains(name)) << name;
        ++refs;
    }
    // Without this floor the test would pass on a document in which the search finds no reference
    // at all, since the loop body would never run. The bound is deliberately loose: 101 references
    // are enough, so adding or removing a few does not require a change here.
    EXPECT_GT(refs, 100u);
}

}  // namespace
