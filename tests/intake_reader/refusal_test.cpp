// Bodies the intake must refuse, with the exact detail the client receives:
// "400 " for malformed JSON, "422 " for JSON that does not fit the messages.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "src/api/data_interface/messages.h"

namespace {

using tolvane_backend::api::data_interface::read_wrapper;

// Turns the reader's answer into one text that can be compared with a plain string. Only
// read_wrapper is called, so a refusal seen here comes from the reading of the body and from
// nothing behind it. The word accepted cannot be mistaken for a refusal, since each refusal starts
// with a status number and a space.
std::string outcome(std::string_view body) {
    // The result holds either the message that was read or an error. The error may be asked for
    // only in the second case, so the check for success has to stay ahead of the two lines that
    // use it.
    auto read = read_wrapper(body);
    // Says that the body was accepted, not what was read from it. A case expecting this word does
    // not notice a field with a wrong value; accept_test.cpp compares the values.
    if (read) return "accepted";
    // The kind of error alone decides the status. Malformed JSON in a payload wins over a misfit
    // with its record, even when the misfit stands earlier: with "a":1 and then "d":[1,} in the
    // payload of event.end, the number 1 is not the string the result needs, yet the answer is the
    // 400 for the broken array at column 63. The payload is checked to its end before a misfit is
    // reported.
    bool syntax = read.error().kind == platform::http::JsonErrorKind::Syntax;
    // The parentheses are needed because + binds tighter than the conditional operator. Without
    // them the message would be joined to "422 " only, and a syntax error would come back as a
    // bare "400 ".
    return (syntax ? "400 " : "422 ") + read.error().message;
}

// A one-line body whose failure is found after its top-level object was read
// reports the position of the closing brace: the body's last column.
std::string at_end(std::string_view body) { return " at line 1 column " + std::to_string(body.size()); }

// One body and the exact answer to it. The two strings are owned and not viewed, because many
// bodies are put together at run time by lap_body and lap_with, and gtest keeps the cases until
// their tests run, long after those temporaries are gone.
struct Case {
    // Becomes the last part of the test's name, so it must be unique within its table and consist
    // of letters and digits. It is a bare pointer and has to refer to text that lives as long as
    // the cases do, as a string literal does.
    const char* name;
    std::string body;
    // Compared as a whole: status, path, wording and position. Not every refusal has all four. A
    // syntax error inside a member starts with the path to it, as in "x[1]: trailing comma". A
    // payload that does not fit its record gives a position without a path, and a refused NUL
    // character gives a path without a position.
    std::string expected;  // "accepted", or status and detail
};

// gtest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Case. Without it a failure would show the raw bytes of the struct. The body is printed because
// the name of the test already tells which case it was.
void PrintTo(const Case& c, std::ostream* os) { *os << c.body; }

// Holds no state; it only ties the tables below to the one test body. Each table puts its own
// prefix in front, which gives names such as Envelope/Refusal.Detail/Empty, so two tables may use
// the same case name without a clash.
class Refusal : public testing::TestWithParam<Case> {};

// Each case runs as a test of its own, so one wrong detail does not hide the next. Comparing the
// full text also fixes which failure is reported when a body has several. The body
// {"event_type":"nope"} lacks its time and has an unknown tag as well, and the answer must be the
// missing time at column 21. A change in the order of the reader's checks therefore shows up here
// even if each message stays the same.
TEST_P(Refusal, Detail) { EXPECT_EQ(outcome(GetParam().body), GetParam().expected); }

// Given as the last argument of each table. Without it gtest would number the cases, and a case
// inserted in the middle of a table would rename all those behind it.
std::string name_of(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// The tags in the exact order in which the reader lists them when it meets an unknown one: first
// the five kinds with a payload, then the fifteen without. A kind that is added, renamed or moved
// in the reader has to be changed here too, or the four cases that append this list fail. It is a
// view, which cannot be joined to a literal with +, so each use makes a std::string of it first.
constexpr std::string_view kAllTags =
    "`ui.lap_update`, `event.start`, `event.end`, `util.set_active_track`, `event.change_status`, "
    "`ui.remove_car_from_session`, `events.weather_change`, `events.weather_update`, `race.vcs_deployed`, "
    "`race.vcs_retracted`, `race.penalty_update`, `race.damage_update`, `util.fuel_update`, `events.tire_change`, "
    "`events.pit.enter`, `events.pit.leave`, `ui.reset`, `cu.send_esc_command`, `cu.send_start_command`, "
    "`ui.sector_for_car`";

// The envelope: body shape, "time", the kind's two keys and their order.
INSTANTIATE_TEST_SUITE_P(
    Envelope, Refusal,
    testing::Values(
        Case{"Empty", "", "400 EOF while parsing a value at line 1 column 0"},
        Case{"OnlyWhiteSpace", " \n ", "400 EOF while parsing a value at line 2 column 1"},
        Case{"Array", "[]", "422 invalid type: sequence, expected struct Wrapper at line 1 column 0"},
        Case{"Null", "null", "422 invalid type: null, expected struct Wrapper at line 1 column 4"},
        Case{"String", R"("x")", R"(422 invalid type: string "x", expected struct Wrapper at line 1 column 3)"},
        Case{"NotJson", "hello", "400 expected value at line 1 column 1"},
        Case{"Unclosed", R"({"time":1)", "400 EOF while parsing an object at line 1 column 9"},
        Case{"UnclosedAfterNewline", "{\n", "400 EOF while parsing an object at line 2 column 0"},
        Case{"TrailingCharacters", R"({"time":1,"event_type":"ui.reset"} x)",
             "400 trailing characters at line 1 column 36"},
        Case{"TrailingWhiteSpaceIsFine", "{\"time\":1,\"event_type\":\"ui.reset\"} \r\n\t", "accepted"},
        Case{"TrailingCommaAtTopLevel", R"({"time":1,"event_type":"ui.reset",})",
             "400 trailing comma at line 1 column 35"},
        Case{"MissingColon", R"({"time" 1})", "400 time: expected `:` at line 1 column 9"},
        Case{"KeyNotString", R"({time:1})", "400 key must be a string at line 1 column 2"},
        Case{"EmptyObject", "{}", "422 missing field `time` at line 1 column 2"},
        Case{"MissingTimeBeforeTag", R"({"event_type":"nope"})", "422 missing field `time` at line 1 column 21"},
        Case{"TimeFloat", R"({"time":1.0,"event_type":"ui.reset"})",
             "422 time: invalid type: floating point `1.0`, expected i64 at line 1 column 11"},
        Case{"TimeString", R"({"time":"1","event_type":"ui.reset"})",
             R"(422 time: invalid type: string "1", expected i64 at line 1 column 11)"},
        Case{"TimeNull", R"({"time":null,"event_type":"ui.reset"})",
             "422 time: invalid type: null, expected i64 at line 1 column 12"},
        Case{"TimeObject", R"({"time": {"a":1}})", "422 time: invalid type: map, expected i64 at line 1 column 9"},
        Case{"TimeBeyondI64", R"({"time":9223372036854775808})",
             "422 time: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
        Case{"TimeBeyondU64", R"({"time":18446744073709551616})",
             "422 time: invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 28"},
        Case{"TimeBeyondDouble", R"({"time": 1e999})", "400 time: number out of range at line 1 column 14"},
        Case{"TimeBadNumber", R"({"time":01})", "400 time: invalid number at line 1 column 10"},
        Case{"TimeFoundStringEscaped", R"({"time":"a\"b\\c\td\u0001\u0085"})",
             R"(422 time: invalid type: string "a\"b\\c\td\u{1}\u{85}", expected i64 at line 1 column 32)"},
        Case{"DuplicateTime", R"({"time":1,"time":2})", "422 duplicate field `time` at line 1 column 16"},
        Case{"DuplicateTimeMultiLine", "{\n  \"time\": 1,\n  \"time\": 2\n}",
             "422 duplicate field `time` at line 3 column 8"},
        Case{"MissingEventType", R"({"time":1})", "422 missing field `event_type` at line 1 column 10"},
        Case{"OnlyEventData", R"({"time":1,"event_data":null})",
             "422 missing field `event_type` at line 1 column 28"},
        Case{"UnknownTag", R"({"time":1,"event_type":"UI.RESET"})",
             "422 unknown variant `UI.RESET`, expected one of " + std::string(kAllTags) +
                 " at line 1 column 34"},
        Case{"VscTagIsUnlisted", R"({"time":1,"event_type":"race.vsc_deployed"})",
             "422 unknown variant `race.vsc_deployed`, expected one of " + std::string(kAllTags) +
                 " at line 1 column 43"},
        Case{"TagNumber", R"({"time":1,"event_type":5})",
             "422 invalid type: integer `5`, expected string or map at line 1 column 25"},
        Case{"TagEmptyMap", R"({"time":1,"event_type":{}})",
             "422 invalid value: map, expected map with a single key at line 1 column 26"},
        Case{"TagTwoKeyMap", R"({"time":1,"event_type":{"ui.reset":null,"x":null}})",
             "422 invalid value: map, expected map with a single key at line 1 column 50"},
        Case{"TagMapValueNotUnit", R"({"time":1,"event_type":{"ui.reset":1}})",
             "422 invalid type: integer `1`, expected unit at line 1 column 38"},
        Case{"TagMapUnknown", R"({"time":1,"event_type":{"ui.rest":null}})",
             "422 unknown variant `ui.rest`, expected one of " + std::string(kAllTags) + " at line 1 column 40"},
        Case{"UnitKindWithEmptyMap", R"({"time":1,"event_type":"ui.reset","event_data":{}})",
             "422 invalid type: map, expected unit variant EventType::UiReset at line 1 column 50"},
        Case{"UnitKindWithArray", R"({"time":1,"event_type":"race.vcs_deployed","event_data":[]})",
             "422 invalid type: sequence, expected unit variant EventType::RaceVscDeployed at line 1 column 59"},
        Case{"UnitKindWithFalse", R"({"event_data":false,"time":1,"event_type":"cu.send_esc_command"})",
             "422 invalid type: boolean `false`, expected unit variant EventType::CuSendEscCommand at line 1 "
             "column 64"},
        Case{"PayloadKindWithoutPayload", R"({"time":1,"event_type":"event.start"})",
             "422 missing field `event_data` at line 1 column 37"},
        Case{"TagTwice", R"({"time":1,"event_type":"ui.reset","event_type":"ui.reset"})",
             "422 duplicate field `event_type` at line 1 column 58"},
        Case{"PayloadTwiceBeforeTag", R"({"time":1,"event_data":null,"event_data":null,"event_type":"nope"})",
             "422 duplicate field `event_data` at line 1 column 66"},
        Case{"TagAfterTagAndPayload", R"({"time":1,"event_type":"ui.reset","event_data":null,"event_type":"x"})",
             "422 duplicate field `event_type` at line 1 column 69"},
        Case{"PayloadAfterPayloadAndTag", R"({"time":1,"event_data":null,"event_type":"ui.reset","event_data":1})",
             "422 duplicate field `event_data` at line 1 column 67"},
        // The first failure in reading order wins: the tag before the payload behind it.
        Case{"BadTagBeforeBadPayload", R"({"time":1,"event_data":5,"event_type":"x"})",
             "422 unknown variant `x`, expected one of " + std::string(kAllTags) + " at line 1 column 42"},
        // 422s found after the object was read come before trailing characters.
        Case{"DataFailureBeforeTrailing", R"({"time":1} x)", "422 missing field `event_type` at line 1 column 10"}),
    name_of);

// Syntax errors inside a held value carry the key path to it.
INSTANTIATE_TEST_SUITE_P(
    Syntax, Refusal,
    testing::Values(
        Case{"NestedExpectedValue", R"({"time":1,"event_data":{"track":{"id":}}})",
             "400 event_data.track.id: expected value at line 1 column 39"},
        Case{"ArrayElement", R"({"time":1,"event_data":{"a":[1,2,x]}})",
             "400 event_data.a[2]: expected value at line 1 column 34"},
        Case{"ArrayTrailingComma", R"({"time":1,"x":[1,]})", "400 x[1]: trailing comma at line 1 column 18"},
        Case{"ArrayMissingComma", R"({"time":1,"x":[1 2]})", "400 x[1]: expected `,` or `]` at line 1 column 18"},
        Case{"ArrayUnclosed", R"({"time":1,"x":[1,2)", "400 x[2]: EOF while parsing a list at line 1 column 18"},
        Case{"ObjectTrailingComma", R"({"time":1,"x":{"a":1,}})", "400 x: trailing comma at line 1 column 22"},
        Case{"ObjectMissingComma", R"({"time":1,"x":{"a":1 "b":2}})",
             "400 x: expected `,` or `}` at line 1 column 22"},
        Case{"BadLiteral", R"({"time":1,"x":nul})", "400 x: expected ident at line 1 column 18"},
        Case{"TruncatedLiteral", R"({"time":1,"x":tr)", "400 x: EOF while parsing a value at line 1 column 16"},
        Case{"InvalidEscape", R"({"time":1,"x":"a\qb"})", "400 x: invalid escape at line 1 column 18"},
        Case{"BadHexEscape", R"({"time":1,"x":"\u12G4"})", "400 x: invalid escape at line 1 column 20"},
        Case{"LoneTrailingSurrogate", R"({"time":1,"x":"\uDC00"})",
             "400 x: lone leading surrogate in hex escape at line 1 column 21"},
        Case{"LeadingSurrogateAlone", R"({"time":1,"x":"\uD800x"})",
             "400 x: lone leading surrogate in hex escape at line 1 column 22"},
        Case{"LeadingSurrogateThenNonTrailing", R"({"time":1,"x":"\uD800\u0041"})",
             "400 x: lone leading surrogate in hex escape at line 1 column 27"},
        Case{"ControlCharacter", "{\"time\":1,\"x\":\"a\tb\"}",
             "400 x: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17"},
        Case{"NewlineInString", "{\"time\":1,\"x\":\"a\nb\"}",
             "400 x: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Case{"InvalidUtf8", "{\"time\":1,\"x\":\"a\xff\"}",
             "400 x: invalid unicode code point at line 1 column 18"},
        Case{"UnclosedString", R"({"time":1,"x":"abc)", "400 x: EOF while parsing a string at line 1 column 18"},
        Case{"LeadingZero", R"({"time":1,"x":012})", "400 x: invalid number at line 1 column 16"},
        Case{"BareMinus", R"({"time":1,"x":-a})", "400 x: invalid number at line 1 column 16"},
        Case{"NoFractionDigits", R"({"time":1,"x":1.e5})", "400 x: invalid number at line 1 column 17"},
        Case{"NoExponentDigits", R"({"time":1,"x":1e+})", "400 x: invalid number at line 1 column 18"},
        Case{"NumberOutOfRange", R"({"time":1,"x":[-1.5e400]})", "400 x[0]: number out of range at line 1 column 23"},
        Case{"KeyMustBeString", R"({"time":1,"x":{1:2}})", "400 x: key must be a string at line 1 column 16"}),
    name_of);

// A lap update with `payload` as its "event_data".
std::string lap_body(std::string_view payload) {
    // The payload goes in as raw JSON of any shape, so that an array, null and whole records can
    // all be tried. The text before it is 64 bytes long and one brace follows it: lap_body("null")
    // has 64 + 4 + 1 = 69 bytes, and its refusal is expected at column 69. A fixed time with more
    // or fewer digits would shift the column written out in FieldThirdTime, whereas payload_case
    // works its columns out from the body.
    return R"({"time":1700000000000,"event_type":"ui.lap_update","event_data":)" + std::string(payload) + "}";
}

// Holds just id and name, which is enough for a valid driver, so a refusal of a body from lap_with
// has its cause in the figures. Its 22 bytes are part of the column written out in FieldThirdTime,
// so a longer name here would break that case.
constexpr std::string_view kDriver = R"({"id":3,"name":"Anna"})";
// Also 22 bytes long and valid as it stands. Cases about a faulty driver use it as well, so that
// the car cannot be the reason for their refusal.
constexpr std::string_view kCar = R"({"id":12,"name":"GT3"})";

// A lap update whose payload is `figures` plus a valid driver and car.
std::string lap_with(std::string_view figures) {
    // Driver and car come first, so both have been read when the figures fail, and another
    // driver_data among the figures counts as a repeat. In the payload 72 bytes precede the
    // figures. In FieldThirdTime the 2 of [1 2] is byte 42 of the figures, which gives 64 + 72 +
    // 42 = 178, the column expected there. The comma is written in any case, so the figures need
    // at least one member; LapWithoutFigures passes "x":1, which no record reads.
    return lap_body(R"({"driver_data":)" + std::string(kDriver) + R"(,"car_data":)" + std::string(kCar) + "," +
                    std::string(figures) + "}");
}

// For payloads that are sound JSON but do not fit their record. The caller gives only the wording;
// status and position are added here. A case refused for its syntax or for a NUL character does
// not have this form and writes its expected text in full as a plain Case. The wording shows a
// value as the reader took it: a lap of 1e3 appears as floating point 1000.0 and is refused,
// although the number is whole.
Case payload_case(const char* name, std::string body, std::string_view detail) {
    std::string expected = "422 " + std::string(detail) + at_end(body);
    // Both strings are handed over without a copy, and neither is used afterwards. The name is
    // passed on as a pointer, so the caller must give a literal and not the text of a temporary
    // string.
    return Case{name, std::move(body), std::move(expected)};
}

// Payload records: found after the whole body was read, so without a path
// and at the closing brace.
INSTANTIATE_TEST_SUITE_P(
    Payload, Refusal,
    testing::Values(
        payload_case("LapUpdateAsArray", lap_body("[]"), "invalid type: sequence, expected struct SmartRaceLapUpdate"),
        payload_case("LapUpdateNull", lap_body("null"), "invalid type: null, expected struct SmartRaceLapUpdate"),
        payload_case("LapWithoutDriverAndCar", lap_body(R"({"lap":1,"laptime_raw":9000})"),
                     "missing field `driver_data`"),
        payload_case("LapWithoutCar", lap_body(R"({"driver_data":{"id":1,"name":"A"},"lap":1,"laptime_raw":9})"),
                     "missing field `car_data`"),
        payload_case("LapWithoutFigures", lap_with(R"("x":1)"), "missing field `lap`"),
        payload_case("LapWithoutLaptime", lap_with(R"("lap":1)"), "missing field `laptime_raw`"),
        payload_case("LapOutOfI16", lap_with(R"("lap":40000,"laptime_raw":9)"),
                     "invalid value: integer `40000`, expected i16"),
        payload_case("LapBelowI16", lap_with(R"("lap":-32769,"laptime_raw":9)"),
                     "invalid value: integer `-32769`, expected i16"),
        payload_case("LaptimeOutOfI32", lap_with(R"("lap":1,"laptime_raw":2147483648)"),
                     "invalid value: integer `2147483648`, expected i32"),
        payload_case("LapAsFloat", lap_with(R"("lap":3.0,"laptime_raw":9)"),
                     "invalid type: floating point `3.0`, expected i16"),
        payload_case("LapWithExponent", lap_with(R"("lap":1e3,"laptime_raw":9)"),
                     "invalid type: floating point `1000.0`, expected i16"),
        payload_case("LapAsString", lap_with(R"("lap":"4","laptime_raw":9)"),
                     R"(invalid type: string "4", expected i16)"),
        payload_case("SectorAsFloat", lap_with(R"("lap":1,"laptime_raw":9,"sector_2_raw":2.5)"),
                     "invalid type: floating point `2.5`, expected i32"),
        payload_case("LapTwice", lap_with(R"("lap":1,"laptime_raw":9,"lap":2)"), "duplicate field `lap`"),
        payload_case("DriverTwice", lap_with(R"("lap":1,"laptime_raw":9,"driver_data":{})"),
                     "duplicate field `driver_data`"),
        // The driver is read as its key arrives; the lap figures only afterwards.
        payload_case("DriverBeforeFigures",
                     lap_body(R"({"lap":"x","driver_data":{"id":1},"car_data":{"id":1,"name":"c"}})"),
                     "missing field `name`"),
        payload_case("DriverArrayTooShort",
                     lap_body(R"({"driver_data":[1,"A",null,null,null,null,null],"car_data":{"id":1,"name":"c"},)"
                              R"("lap":1,"laptime_raw":9})"),
                     "invalid length 7, expected struct SmartRaceDriverData with 8 elements"),
        payload_case("DriverArrayTooLong",
                     lap_body(R"({"driver_data":[1,"A",null,null,null,null,null,null,0],)"
                              R"("car_data":{"id":1,"name":"c"},"lap":1,"laptime_raw":9})"),
                     "invalid length 9, expected 8 elements in sequence"),
        payload_case("CarArrayTooShort",
                     lap_body(R"({"driver_data":{"id":1,"name":"A"},"car_data":[1,"c"],"lap":1,"laptime_raw":9})"),
                     "invalid length 2, expected struct SmartRaceCarData with 6 elements"),
        payload_case("CarNotRecord",
                     lap_body(R"({"driver_data":{"id":1,"name":"A"},"car_data":"c","lap":1,"laptime_raw":9})"),
                     R"(invalid type: string "c", expected struct SmartRaceCarData)"),
        payload_case("DriverNameNumber",
                     lap_body(R"({"driver_data":{"id":1,"name":5},"car_data":{"id":1,"name":"c"},"lap":1,)"
                              R"("laptime_raw":9})"),
                     "invalid type: integer `5`, expected a string"),
        payload_case("ScaleUnknown",
                     lap_body(R"({"driver_data":{"id":1,"name":"A"},"car_data":{"id":1,"name":"c","scale":"1:24"},)"
                              R"("lap":1,"laptime_raw":9})"),
                     "unknown variant `1:24`, expected `1:32`"),
        payload_case("TextStyleCase",
                     lap_body(R"({"driver_data":{"id":1,"name":"A","start_no_text_style":"Normal"},)"
                              R"("car_data":{"id":1,"name":"c"},"lap":1,"laptime_raw":9})"),
                     "unknown variant `Normal`, expected `normal`"),
        payload_case("DriverIdTwice",
                     lap_body(R"({"driver_data":{"id":1,"name":"A","id":null},"car_data":{"id":1,"name":"c"},)"
                              R"("lap":1,"laptime_raw":9})"),
                     "duplicate field `id`"),
        payload_case("EventTypeUnknown",
                     R"({"time":1,"event_type":"event.start","event_data":{"type":"Practice","track":{"id":1,)"
                     R"("name":"T"},"event_id":5}})",
                     "unknown variant `Practice`, expected one of `race`, `qualifying`, `practice`"),
        payload_case("EventTrackNotRecord",
                     R"({"time":1,"event_type":"event.start","event_data":{"type":"race","track":5,"event_id":5}})",
                     "invalid type: integer `5`, expected struct TrackInfo"),
        payload_case("EventLapsNumber",
                     R"({"time":1,"event_type":"event.start","event_data":{"type":"race","laps":10,)"
                     R"("track":{"id":1,"name":"T"},"event_id":5}})",
                     "invalid type: integer `10`, expected a string"),
        payload_case("EventIdBeyondU64",
                     R"({"time":1,"event_type":"event.start","event_data":{"type":"race","track":{"id":1,)"
                     R"("name":"T"},"event_id":18446744073709551616}})",
                     "invalid type: floating point `1.8446744073709552e19`, expected i64"),
        payload_case("EventInfoArrayTooShort",
                     R"({"time":1,"event_type":"event.start","event_data":["race",null,null,{"id":1,"name":"T"}]})",
                     "invalid length 4, expected struct EventInfo with 5 elements"),
        payload_case("EventWithoutTrack",
                     R"({"time":1,"event_type":"event.start","event_data":{"type":"race","event_id":5}})",
                     "missing field `track`"),
        payload_case("TrackLengthNumber",
                     R"({"time":1,"event_type":"util.set_active_track","event_data":{"id":1,"name":"T",)"
                     R"("length":12.5}})",
                     "invalid type: floating point `12.5`, expected a string"),
        payload_case("TrackLengthEmpty",
                     R"({"time":1,"event_type":"util.set_active_track","event_data":{"id":1,"name":"T",)"
                     R"("length":""}})",
                     "cannot parse float from empty string"),
        payload_case("TrackLengthText",
                     R"({"time":1,"event_type":"util.set_active_track","event_data":{"id":1,"name":"T",)"
                     R"("length":" 12"}})",
                     "invalid float literal"),
        payload_case("TrackArrayTooShort",
                     R"({"time":1,"event_type":"util.set_active_track","event_data":[1,"T"]})",
                     "invalid length 2, expected struct TrackInfo with 5 elements"),
        payload_case("TrackSvgNumber",
                     R"({"time":1,"event_type":"util.set_active_track","event_data":{"id":1,"name":"T",)"
                     R"("track_svg":1}})",
                     "invalid type: integer `1`, expected a string"),
        payload_case("StatusUnknown",
                     R"({"time":1,"event_type":"event.change_status","event_data":{"new":"Running"}})",
                     "unknown variant `Running`, expected one of `ended`, `prepare_for_start`, `starting`, "
                     "`running`, `suspended`, `restarting`"),
        payload_case("StatusArrayTooLong",
                     R"({"time":1,"event_type":"event.change_status","event_data":[null,null,null,null]})",
                     "invalid length 4, expected 3 elements in sequence"),
        payload_case("StatusString", R"({"time":1,"event_type":"event.change_status","event_data":"x"})",
                     R"(invalid type: string "x", expected struct EventStatusChange)"),
        payload_case("RaceResultNumber",
                     R"({"time":1,"event_type":"event.end","event_data":{"winner":"Anna","laps":12}})",
                     "invalid type: integer `12`, expected a string"),
        payload_case("RaceResultArray", R"({"time":1,"event_type":"event.end","event_data":["a"]})",
                     "invalid type: sequence, expected struct RaceResult")),
    name_of);

// What no record reads (members it does not know, repeats of a field, array
// elements past its fields, a payload before its tag, the content of a value
// only named in a refusal) is still checked in full, with the path to a fault
// unescaped; and a repeated field is refused without its value being looked at.
INSTANTIATE_TEST_SUITE_P(
    Unread, Refusal,
    testing::Values(
        Case{"MemberOfRecord",
             R"({"time":1,"event_type":"ui.lap_update","event_data":{"driver_data":{"id":1,"name":"A",)"
             R"("pic\u0074ure":[1,{"a\tb":x}]}}})",
             "400 event_data.driver_data.picture[1].a\tb: expected value at line 1 column 113"},
        Case{"NumberInMemberOfRecord",
             R"({"time":1,"event_type":"ui.lap_update","event_data":{"car_data":{"id":1,"name":"c","x":1e999}}})",
             "400 event_data.car_data.x: number out of range at line 1 column 92"},
        Case{"EscapedNamesInPath", R"({"time":1,"x\"y":{"\\":[1,{"":tru}]}})",
             "400 x\"y.\\[1].: expected ident at line 1 column 34"},
        Case{"NewlineInName", R"({"time":1,"\u0078\ny":[1,})", "400 x\ny[1]: expected value at line 1 column 26"},
        Case{"PayloadBeforeTag", R"({"event_data":{"a":[1,]},"time":1,"event_type":"ui.reset"})",
             "400 event_data.a[1]: trailing comma at line 1 column 23"},
        Case{"ThirdPayload", R"({"time":1,"event_type":"ui.reset","event_data":null,"event_data":[1,})",
             "400 event_data[1]: expected value at line 1 column 69"},
        Case{"ElementPastFields",
             R"({"time":1,"event_type":"util.set_active_track","event_data":[1,"T",null,null,null,[1,]]})",
             "400 event_data[5][1]: trailing comma at line 1 column 86"},
        Case{"SecondMemberOfTagMap", R"({"time":1,"event_type":{"ui.reset":null,"x":[1,}})",
             "400 event_type.x[1]: expected value at line 1 column 48"},
        Case{"RaceResultAfterNonString", R"({"time":1,"event_type":"event.end","event_data":{"a":1,"d":[1,}})",
             "400 event_data.d[1]: expected value at line 1 column 63"},
        Case{"FieldThirdTime", lap_with(R"("lap":1,"laptime_raw":9,"lap":2,"lap":[1 2])"),
             "400 event_data.lap[1]: expected `,` or `]` at line 1 column 178"},
        payload_case("FieldRepeatedWithWrongType", lap_with(R"("lap":1,"laptime_raw":9,"lap":"x")"),
                     "duplicate field `lap`"),
        payload_case("RecordRepeatedAsNumber", lap_with(R"("lap":1,"laptime_raw":9,"driver_data":5)"),
                     "duplicate field `driver_data`"),
        payload_case("EscapedFieldRepeated",
                     lap_body(R"({"driver_data":{"\u0069d":3,"n\u0061me":"A","id":4},"car_data":)" + std::string(kCar) +
                              R"(,"lap":1,"laptime_raw":9})"),
                     "duplicate field `id`"),
        Case{"TagMapValueMap", R"({"time":1,"event_type":{"ui.reset":{"a":1}}})",
             "422 invalid type: map, expected unit at line 1 column 44"},
        Case{"TagMapValueSequence", R"({"time":1,"event_type":{"ui.reset":[[]]}})",
             "422 invalid type: sequence, expected unit at line 1 column 41"},
        Case{"RaceResultMapValue",
             R"({"time":1,"event_type":"event.end","event_data":{"a":"1","b":{"c":[1,2]},"d":"x"}})",
             "422 invalid type: map, expected a string at line 1 column 82"},
        Case{"ArrayFormPastFieldsCounted",
             R"({"event_data":{"type":"race","track":[1,"T",null,null,null,{}],"event_id":5},"time":1,)"
             R"("event_type":"event.start"})",
             "422 invalid length 6, expected 5 elements in sequence at line 1 column 113"},
        Case{"PayloadBeforeUnknownTag", R"({"event_data":5,"event_type":"nope","event_data":[1,})",
             "400 event_data[1]: expected value at line 1 column 53"}),
    name_of);

// A text to be stored that holds a NUL character, which the database cannot
// store whole: refused naming the field, before anything of it is stored.
INSTANTIATE_TEST_SUITE_P(
    Nul, Refusal,
    testing::Values(
        Case{"DriverName", lap_body(R"({"driver_data":{"id":1,"name":"A\u0000B"},"car_data":)" + std::string(kCar) +
                                    R"(,"lap":1,"laptime_raw":9})"),
             "422 event_data.driver_data.name: a NUL character (\\u0000) cannot be stored"},
        Case{"DriverColour",
             lap_body(R"({"driver_data":{"id":1,"name":"A","start_no_color_border":"\u0000"},"car_data":)" +
                      std::string(kCar) + R"(,"lap":1,"laptime_raw":9})"),
             "422 event_data.driver_data.start_no_color_border: a NUL character (\\u0000) cannot be stored"},
        Case{"CarName",
             lap_body(R"({"driver_data":)" + std::string(kDriver) +
                      R"(,"car_data":{"id":12,"name":"GT\u00003"},"lap":1,"laptime_raw":9})"),
             "422 event_data.car_data.name: a NUL character (\\u0000) cannot be stored"},
        Case{"EventTrackName",
             R"({"time":1,"event_type":"event.start","event_data":{"type":"race","event_id":5,)"
             R"("track":{"id":1,"name":"Home\u0000"}}})",
             "422 event_data.track.name: a NUL character (\\u0000) cannot be stored"},
        Case{"ActiveTrackSvg",
             R"({"time":1,"event_type":"util.set_active_track","event_data":{"id":1,"name":"T","track_svg":"<\u0000>"}})",
             "422 event_data.track_svg: a NUL character (\\u0000) cannot be stored"},
        Case{"OtherControlCharactersAreKept",
             lap_body(R"({"driver_data":{"id":1,"name":"A\u0001B"},"car_data":)" + std::string(kCar) +
                      R"(,"lap":1,"laptime_raw":9})"),
             "accepted"},
        Case{"NotStoredIsNotRefused",
             R"({"time":1,"event_type":"event.end","event_data":{"winner":"A\u0000B"}})", "accepted"}),
    name_of);

// Nesting: 127 levels of arrays and objects (the body's own object counting
// as one) are read, the 128th is refused where it opens.
TEST(Depth, StopsAtLevel128) {
    // The body's own object is level 1 and still open when the value of deep begins, so that value
    // can add 126 levels. No record reads a member of this name, which shows that the limit also
    // holds where a value is merely checked. The text has 41 bytes, the base of both columns
    // expected below.
    const std::string head = R"({"time":1,"event_type":"ui.reset","deep":)";
    // Puts the given number of arrays inside each other: nested(2) ends in "deep":[[]]} and is
    // three levels deep with the body's object. Each bracket is closed again, so depth is the only
    // thing the body can be refused for.
    auto nested = [&](int levels) { return head + std::string(levels, '[') + std::string(levels, ']') + "}"; };

    // The deepest body that passes: 126 arrays and the object around them make 127 levels.
    // Together with the refusal of one more array below, this pins the limit from both sides.
    EXPECT_EQ(outcome(nested(126)), "accepted");

    // The path leads to the array that was one too many. The first array is deep itself, the
    // second is deep[0], the third deep[0][0], so the array with number n has n - 1 indexes.
    std::string path = "deep";
    // Array number 127 is the refused one, hence 126 indexes. Each is 0 because an array here has
    // the next one as its first and only element.
    for (int i = 0; i < 126; ++i) path += "[0]";
    // The column is that of the refused opening bracket: 41 bytes of head and the 127th bracket
    // give 168. The reader stops there, so the closing brackets behind it have no influence on the
    // message.
    EXPECT_EQ(outcome(nested(127)), "400 " + path + ": recursion limit exceeded at line 1 column " +
                                        std::to_string(head.size() + 127));

    // Objects count the same.
    std::string objects = head;
    // Each object has the next one as the value of its only member. One opening is 5 bytes long, a
    // brace, the quoted key and the colon, and the column expected below counts on that length.
    for (int i = 0; i < 127; ++i) objects += R"({"a":)";
    // The innermost object gets the number 1 as its value. Of the 128 braces, 127 close these
    // objects and the last closes the body, so the text is complete JSON and only its depth can be
    // refused.
    objects += "1" + std::string(128, '}');
    std::string object_path = "deep";
    // Again one step fewer than there are objects: the first object is the value of deep, and each
    // further one adds a name. The 127th is refused at its brace, before its own key is read, so
    // that key does not appear in the path.
    for (int i = 0; i < 126; ++i) object_path += ".a";
    // Before the refused brace lie the head and 126 whole openings, so the column is 41 + 630 + 1
    // = 672. If the limit were checked only after the key and colon of that object, the column
    // would be 676 instead.
    EXPECT_EQ(outcome(objects), "400 " + object_path + ": recursion limit exceeded at line 1 column " +
                                    std::to_string(head.size() + 126 * 5 + 1));
}

}  // namespace
