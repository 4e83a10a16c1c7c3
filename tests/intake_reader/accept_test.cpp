// Bodies the intake accepts, and the values it reads from them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "src/api/data_interface/messages.h"

namespace {

using namespace tolvane_backend::api::data_interface;
using tolvane_backend::shared_types::EventStatus;
using tolvane_backend::shared_types::Scale;
using tolvane_backend::shared_types::TextStyle;
namespace shared = tolvane_backend::shared_types;

// Reads a body that must be accepted. EXPECT_TRUE is used because gtest's ASSERT macros need a
// function returning void, so a refusal is recorded here and the test goes on.
Wrapper read(std::string_view body) {
    auto read = read_wrapper(body);
    EXPECT_TRUE(read) << (read ? "" : read.error().message) << "\n" << body;
    // After a refusal the caller gets a default Wrapper, never the missing value. The callers'
    // null checks on the payload pointer then decide whether the test can continue.
    return read ? std::move(*read) : Wrapper{};
}

// Beside the known fields the body carries some that no record reads: picture, color, the text
// laptime and source. They hold arrays, nulls and fractions, and must neither cause a refusal nor
// change a value.
TEST(Accept, LapUpdateWithEveryField) {
    auto w = read(R"({
        "time": 1700000000123,
        "event_type": "ui.lap_update",
        "event_data": {
            "controller_id": 2,
            "driver_data": {"id": 3, "name": "Anna Berg", "name_short": "ABE", "start_no": 7,
                            "start_no_color_background": "#ff0000", "start_no_color_text": "#ffffff",
                            "start_no_color_border": "#000000", "start_no_text_style": "normal",
                            "picture": {"url": "x", "sizes": [1, 2.5, null]}},
            "car_data": {"id": 12, "name": "GT3 Coupe [12]", "scale": "1:32", "speed": 8, "brakes": -5,
                         "fuel": 100, "color": "red"},
            "lap": 4, "laptime_raw": 8123, "sector_1_raw": 2701, "sector_2_raw": 2710, "sector_3_raw": 2712,
            "laptime": "8.123"
        },
        "source": {"app": "x", "version": [2, 1]}
    })");
    EXPECT_EQ(w.time, 1700000000123);
    ASSERT_EQ(w.event.kind, EventKind::UiLapUpdate);
    const auto* u = w.event.lap_update();
    // The pointer is null when the payload is of another kind, so the test has to stop here
    // instead of reading through it.
    ASSERT_NE(u, nullptr);
    const auto& d = u->driver_data;
    EXPECT_EQ(d.id, 3);
    EXPECT_EQ(d.name, "Anna Berg");
    EXPECT_EQ(d.name_short, "ABE");
    EXPECT_EQ(d.start_no, 7);
    EXPECT_EQ(d.start_no_color_background, "#ff0000");
    EXPECT_EQ(d.start_no_color_text, "#ffffff");
    EXPECT_EQ(d.start_no_color_border, "#000000");
    EXPECT_EQ(d.start_no_text_style, TextStyle(TextStyle::Normal));
    const auto& c = u->car_data;
    EXPECT_EQ(c.id, 12);
    EXPECT_EQ(c.name, "GT3 Coupe [12]");
    EXPECT_EQ(c.scale, Scale(Scale::OneTo32));
    EXPECT_EQ(c.speed, 8);
    EXPECT_EQ(c.brakes, -5);
    EXPECT_EQ(c.fuel, 100);
    // The figures are posted directly in event_data, next to the driver and the car, but are read
    // into a record of their own.
    const auto& l = u->lap_data;
    EXPECT_EQ(l.lap, 4);
    EXPECT_EQ(l.laptime_raw, 8123);
    EXPECT_EQ(l.sector_1_raw, 2701);
    EXPECT_EQ(l.sector_2_raw, 2710);
    EXPECT_EQ(l.sector_3_raw, 2712);
}

// A record may also come as an array whose elements are matched by position: eight for the driver,
// six for the car, with null for an optional field left out. The numbers lie at the ends of the
// 16-bit and 32-bit ranges.
TEST(Accept, LapUpdateArrayFormsNullsAndLimits) {
    auto w = read(
        R"({"event_data":{"lap":-32768,"laptime_raw":2147483647,"sector_1_raw":null,)"
        R"("driver_data":[32767,"B\u00e9a \ud83c\udfc1\n",null,null,null,null,null,null],)"
        R"("car_data":[-1,"c",null,null,null,null]},"event_type":"ui.lap_update","time":-5})");
    EXPECT_EQ(w.time, -5);
    const auto* u = w.event.lap_update();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->driver_data.id, 32767);
    // The escape for é becomes two bytes, and the surrogate pair becomes one character of four
    // bytes. The literal is split before the a because C++ would otherwise take that letter as a
    // further digit of the hex escape.
    EXPECT_EQ(u->driver_data.name, "B\xc3\xa9" "a \xf0\x9f\x8f\x81\n");
    EXPECT_FALSE(u->driver_data.name_short);
    EXPECT_FALSE(u->driver_data.start_no_text_style);
    EXPECT_EQ(u->car_data.id, -1);
    EXPECT_FALSE(u->car_data.speed);
    EXPECT_FALSE(u->car_data.scale);
    EXPECT_EQ(u->lap_data.lap, -32768);
    EXPECT_EQ(u->lap_data.laptime_raw, 2147483647);
    EXPECT_FALSE(u->lap_data.sector_1_raw);
    // sector_2_raw is absent from the body while sector_1_raw is null; both read as empty.
    EXPECT_FALSE(u->lap_data.sector_2_raw);
}

// In the first body laps is text and stays text, and the members extra and x are skipped.
TEST(Accept, EventStart) {
    auto w = read(R"({"time":1,"event_type":"event.start","event_data":{"type":"qualifying","duration":600,)"
                  R"("laps":"20","track":{"id":2,"name":"Oval","extra":1},"event_id":1700000000000,"x":null}})");
    const auto* e = w.event.event_start();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, shared::EventType(shared::EventType::Qualifying));
    EXPECT_EQ(e->duration, 600);
    EXPECT_EQ(e->laps, "20");
    EXPECT_EQ(e->track.id, 2);
    EXPECT_EQ(e->track.name, "Oval");
    EXPECT_EQ(e->event_id, 1700000000000);

    // Array forms, and a named value given as an object with one key.
    w = read(R"({"time":1,"event_type":"event.start","event_data":[{"practice":{}},null,null,)"
             R"([4,"Ring",null,"1e1",null],9]})");
    // The pointer has to be fetched again, because the Wrapper it was taken from has been
    // replaced.
    e = w.event.event_start();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, shared::EventType(shared::EventType::Practice));
    EXPECT_FALSE(e->duration);
    EXPECT_FALSE(e->laps);
    EXPECT_EQ(e->track.id, 4);
    // The length is the fourth element of the track's array form and is posted as text, so "1e1"
    // is read as 10.
    EXPECT_EQ(e->track.length, 10.0f);
    EXPECT_EQ(e->event_id, 9);
}

TEST(Accept, ActiveTrackLengths) {
    // Takes the length as raw JSON, so a text brings its own quotes and null can be passed as
    // well. The rest of the track stays the same for each call.
    auto length = [](std::string_view json) {
        auto w = read(std::string(R"({"time":1,"event_type":"util.set_active_track","event_data":{"id":5,)") +
                      R"("name":"Bahn","name_short":"B","track_svg":"<svg/>","length":)" + std::string(json) + "}}");
        const auto* t = w.event.active_track();
        EXPECT_NE(t, nullptr) << json;
        // Returns instead of reading through a null pointer. None of the lengths expected below is
        // -999, so the comparison fails too. The type is spelled out because all returns of a
        // lambda must agree.
        if (t == nullptr) return std::optional<float>(-999.0f);
        EXPECT_EQ(t->id, 5);
        EXPECT_EQ(t->name, "Bahn");
        EXPECT_EQ(t->name_short, "B");
        EXPECT_EQ(t->track_svg, "<svg/>");
        return t->length;
    };
    EXPECT_EQ(length(R"("12.5")"), 12.5f);
    EXPECT_EQ(length(R"("-3")"), -3.0f);
    EXPECT_EQ(length(R"("+.5")"), 0.5f);
    EXPECT_EQ(length(R"("7.")"), 7.0f);
    EXPECT_EQ(length(R"("1E2")"), 100.0f);
    EXPECT_EQ(length(R"("0.1")"), 0.1f);
    // Beyond the range of a float the text is not refused but becomes infinity.
    EXPECT_EQ(length(R"("1e39")"), INFINITY);
    EXPECT_EQ(length(R"("-Infinity")"), -INFINITY);
    // NaN is not equal to itself, so it cannot be compared like the others. The mixed case shows
    // that the letters may be large or small.
    auto nan = length(R"("nAn")");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_EQ(length("null"), std::nullopt);
}

TEST(Accept, StatusChange) {
    auto w = read(R"({"time":42,"event_type":"event.change_status","event_data":{"old":"running",)"
                  R"("new":{"suspended":null},"event_id":7}})");
    const auto* s = w.event.status_change();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(w.time, 42);
    EXPECT_EQ(s->old, EventStatus(EventStatus::Running));
    // A named value may be an object whose single key is the name.
    EXPECT_EQ(s->new_, EventStatus(EventStatus::Suspended));
    EXPECT_EQ(s->event_id, 7);

    // The array form has the order old, new, event_id, and each of the three may be null.
    w = read(R"({"time":42,"event_type":"event.change_status","event_data":[null,"prepare_for_start",null]})");
    s = w.event.status_change();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->old);
    EXPECT_EQ(s->new_, EventStatus(EventStatus::PrepareForStart));
    EXPECT_FALSE(s->event_id);

    // With no member required, an empty object is still a status change and not a missing payload.
    w = read(R"({"time":42,"event_type":"event.change_status","event_data":{}})");
    ASSERT_NE(w.event.status_change(), nullptr);
}

// The result has no fixed fields, so every member is kept under its own name. A repeated name is
// not refused as it is in the records: the later value replaces the earlier one, and winner ends
// up as Ben.
TEST(Accept, RaceResult) {
    auto w = read(R"({"time":1,"event_type":"event.end","event_data":{"winner":"Anna","laps":"12","winner":"Ben"}})");
    const auto* r = w.event.event_end();
    ASSERT_NE(r, nullptr);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(r->entries, (std::map<std::string, std::string>{{"laps", "12"}, {"winner", "Ben"}}));

    w = read(R"({"time":1,"event_type":"event.end","event_data":{}})");
    ASSERT_NE(w.event.event_end(), nullptr);
    EXPECT_TRUE(w.event.event_end()->entries.empty());
}

// The fifteen kinds without payload, with "event_data" absent or null, in either order.
TEST(Accept, KindsWithoutPayload) {
    // Walks the numeric values of the enum, so it relies on the kinds without payload standing
    // next to each other, with these two at the ends.
    for (int k = static_cast<int>(EventKind::UiRemoveCarFromSession); k <= static_cast<int>(EventKind::UiSectorForCar);
         ++k) {
        auto kind = static_cast<EventKind>(k);
        std::string t(tag(kind));
        for (const std::string& body : {R"({"time":3,"event_type":")" + t + R"("})",
                                        R"({"time":3,"event_type":")" + t + R"(","event_data":null})",
                                        R"({"event_data":null,"time":3,"event_type":")" + t + R"("})",
                                        R"({"time":3,"event_type":{")" + t + R"(":null}})"}) {
            auto w = read(body);
            EXPECT_EQ(w.event.kind, kind) << body;
            // No payload has to mean the empty alternative, whichever of the four forms the body
            // used.
            EXPECT_TRUE(std::holds_alternative<std::monostate>(w.event.payload)) << body;
        }
    }
    // The posted tag and the variant's name are spelled differently here, and both texts are
    // fixed: the tag is matched against bodies, the name appears in refusals.
    EXPECT_EQ(tag(EventKind::RaceVscDeployed), "race.vcs_deployed");
    EXPECT_EQ(variant_name(EventKind::RaceVscDeployed), "RaceVscDeployed");
}

// The payload arrives before the reader knows which record it belongs to, so it must be held until
// the tag is read.
TEST(Accept, PayloadBeforeTag) {
    auto w = read(R"({"event_data":{"id":1,"name":"T"},"event_type":"util.set_active_track","time":2})");
    ASSERT_NE(w.event.active_track(), nullptr);
    EXPECT_EQ(w.event.active_track()->id, 1);
}

// Field names written with escapes are the names, and members a record does
// not know (even objects holding its field names) change nothing read; the
// tag here is a map whose unit is an empty map.
TEST(Accept, EscapedFieldNamesBesideUnreadMembers) {
    // The unread x must leave the driver's id at 3, not 9. The posted lap_data is no field of the
    // payload either, although the result has a member of that name, so lap stays 1 and does not
    // become 2.
    auto w = read(R"({"event_data":{"driver_data":{"\u0069d":3,"n\u0061me":"A\u00e9","x":{"id":9,"name":"no"}},)"
                  R"("c\u0061r_data":{"id":12,"name":"GT3","n":[{"name":"no"}]},"l\u0061p":1,"laptime_raw":9,)"
                  R"("lap_data":{"lap":2}},"time":1,"event_type":{"ui.lap_update":{}}})");
    const auto* u = w.event.lap_update();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->driver_data.id, 3);
    EXPECT_EQ(u->driver_data.name, "A\xc3\xa9");
    EXPECT_EQ(u->car_data.id, 12);
    EXPECT_EQ(u->car_data.name, "GT3");
    EXPECT_EQ(u->lap_data.lap, 1);
    EXPECT_EQ(u->lap_data.laptime_raw, 9);
}

// The same holds for the keys of the body itself: the escape here is the letter t.
TEST(Accept, EscapedKeys) {
    auto w = read(R"({"\u0074ime":8,"event_\u0074ype":"ui.reset"})");
    EXPECT_EQ(w.time, 8);
    EXPECT_EQ(w.event.kind, EventKind::UiReset);
}

}  // namespace
