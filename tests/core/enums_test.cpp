/*
 * Checks how stored integers and texts turn into the small value types of the backend, how these
 * are written as JSON and read back, and what a refusal says. For speed categories, the mapping
 * from a setting is the reference: the listed settings and the match test are held against it, and
 * the SQL filter is then held against the match test. The text tests send values through both the
 * parse functions and the JSON conversions, which must agree. Only the SQL test creates a
 * database; the others work in memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/shared_types/enums.h"
#include "tests/support/test_db.h"

namespace tolvane_backend::shared_types {
// Readable failure output.
void PrintTo(SpeedCategory c, std::ostream* os) { *os << c.text(); }
// GoogleTest finds these overloads through argument-dependent lookup, which is why they sit in the
// namespace of the types. In the anonymous namespace below they would not be picked up, and
// failures would print raw bytes.
void PrintTo(EventType t, std::ostream* os) { *os << t.text(); }
void PrintTo(EventStatus s, std::ostream* os) { *os << s.display(); }
}  // namespace tolvane_backend::shared_types

namespace {

using namespace tolvane_backend::shared_types;
using Sc = SpeedCategory;

// A value of each type has to fit in one byte. A second data member or a virtual function would
// stop the build here.
static_assert(sizeof(SpeedCategory) == 1 && sizeof(EventType) == 1 && sizeof(EventStatus) == 1);

// The two ends of the 16-bit setting range stand for values far outside the table.
constexpr std::int16_t kMin = std::numeric_limits<std::int16_t>::min();
constexpr std::int16_t kMax = std::numeric_limits<std::int16_t>::max();

// The cases sit on both edges of each range, so a bound moved by one fails: 3 is still C and 4 is
// already B. 0 and 16 are the nearest settings outside the table and give Unknown.
TEST(SpeedCategory, FromMapsEachSettingRange) {
    struct Case {
        std::int16_t setting;
        SpeedCategory expected;
    };
    const Case cases[] = {
        {kMin, Sc::Unknown}, {-1, Sc::Unknown}, {0, Sc::Unknown}, {1, Sc::C},      {3, Sc::C},
        {4, Sc::B},          {6, Sc::B},        {7, Sc::BPlus},  {8, Sc::A},       {10, Sc::A},
        {11, Sc::APlus},     {12, Sc::S},       {14, Sc::S},     {15, Sc::SPlus},  {16, Sc::Unknown},
        {kMax, Sc::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(Sc::from(c.setting), c.expected) << "setting " << c.setting;
}

// The list for Unknown is not a full inverse of the mapping: it holds just -1, although 0 and 16
// map to Unknown too. For the other categories the lists together cover 1 to 15.
TEST(SpeedCategory, ToVecListsTheTableSettings) {
    struct Case {
        SpeedCategory category;
        std::vector<std::int16_t> settings;
    };
    const Case cases[] = {
        {Sc::Unknown, {-1}}, {Sc::SPlus, {15}},    {Sc::S, {12, 13, 14}}, {Sc::APlus, {11}},
        {Sc::A, {8, 9, 10}}, {Sc::B, {4, 5, 6}},   {Sc::BPlus, {7}},      {Sc::C, {1, 2, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.category.to_vec(), c.settings) << c.category.text();

    // Every listed setting maps back to its category, and 1..15 are all listed.
    for (std::int16_t s = 1; s <= 15; ++s) {
        // Going from a setting to its category and on to the list must lead back to the setting: 9
        // gives A, whose list {8, 9, 10} contains 9.
        const auto list = Sc::from(s).to_vec();
        EXPECT_NE(std::find(list.begin(), list.end(), s), list.end()) << s;
        // The other direction: no entry may belong to a different category, so for 9 the entries 8
        // and 10 must map to A as well.
        for (auto entry : list) EXPECT_EQ(Sc::from(entry), Sc::from(s)) << entry;
    }
}

// This goes further than the lists can: 16 has to match Unknown although the list of Unknown does
// not contain it.
TEST(SpeedCategory, MatchesExactlyTheSettingsFromMapsToIt) {
    // Over the whole 16-bit range: a filter selects s exactly when from(s) is its category.
    for (int s = kMin; s <= kMax; ++s) {
        // The counter is an int because a 16-bit one could not pass kMax, and the loop would not
        // end. The cast loses nothing, as s stays within the 16-bit range.
        const auto setting = static_cast<std::int16_t>(s);
        for (auto c : Sc::all) {
            // ASSERT leaves the test at the first mismatch; with 65536 settings per category,
            // EXPECT could flood the output.
            ASSERT_EQ(SpeedCategory(c).matches(setting), Sc::from(setting) == c)
                << "setting " << s << " category " << SpeedCategory(c).text();
        }
    }
}

// The order is that of declaration, not of the settings: S+ and A+ come before S and A, but B (4
// to 6) comes before B+ (7). Moving B+ in front of B in the declaration would fail here.
TEST(SpeedCategory, SortsByDeclarationOrder) {
    std::vector<SpeedCategory> v = {Sc::BPlus, Sc::B, Sc::S, Sc::Unknown};
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<SpeedCategory>{Sc::Unknown, Sc::S, Sc::B, Sc::BPlus}));
    EXPECT_LT(Sc::SPlus, Sc::S);
    EXPECT_LT(Sc::APlus, Sc::A);
}

// Writing and reading every value of every enumeration through its text form.
TEST(NamedValues, EveryTextFormRoundTrips) {
    // Runs parallel to Sc::all, since the loop pairs the two by index. A new category needs its
    // text at the same position here.
    const std::vector<std::string> category_texts = {"Unknown", "S+", "S", "A+", "A", "B", "B+", "C"};
    for (std::size_t i = 0; i < Sc::all.size(); ++i) {
        const SpeedCategory c = Sc::all[i];
        EXPECT_EQ(nlohmann::ordered_json(c).dump(), "\"" + category_texts[i] + "\"");
        auto parsed = parse_speed_category(category_texts[i]);
        // ASSERT is needed because the next line dereferences the result, which is valid only for
        // an accepted text.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, c);
        EXPECT_EQ(nlohmann::json(category_texts[i]).get<SpeedCategory>(), c);
    }

    const std::vector<std::pair<EventType, std::string>> types = {
        {EventType::Race, "race"}, {EventType::Qualifying, "qualifying"}, {EventType::Practice, "practice"}};
    for (const auto& [t, text] : types) {
        EXPECT_EQ(nlohmann::ordered_json(t).dump(), "\"" + text + "\"");
        ASSERT_TRUE(parse_event_type(text));
        EXPECT_EQ(*parse_event_type(text), t);
    }

    const std::vector<std::string> statuses = {"ended",   "prepare_for_start", "starting",
                                               "running", "suspended",         "restarting"};
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        auto parsed = parse_event_status(statuses[i]);
        ASSERT_TRUE(parsed) << statuses[i];
        // The index follows the order of the list above, so "ended" is 0 and "restarting" is 5. A
        // status inserted in the middle shifts the ones after it.
        EXPECT_EQ(static_cast<std::size_t>(parsed->index()), i);
        EXPECT_EQ(parsed->display(), statuses[i]);
    }

    EXPECT_TRUE(parse_scale("1:32"));
    EXPECT_TRUE(parse_text_style("normal"));
    EXPECT_NO_THROW(nlohmann::json("1:32").get<Scale>());
    EXPECT_NO_THROW(nlohmann::json("normal").get<TextStyle>());
}

// Parsing is exact: a change of case, an inner space or a trailing space is refused. The message
// says "one of" when there are several accepted forms and names the form alone when there is one.
TEST(NamedValues, RefusalsNameTheTextAndTheAcceptedForms) {
    const std::string categories = "one of `Unknown`, `S+`, `S`, `A+`, `A`, `B`, `B+`, `C`";
    const std::string types = "one of `race`, `qualifying`, `practice`";
    const std::string statuses =
        "one of `ended`, `prepare_for_start`, `starting`, `running`, `suspended`, `restarting`";
    // An accepted text becomes a marker that equals none of the expected messages, so a wrongly
    // accepted case fails in the comparison and error() is not called on a result without an
    // error.
    auto error_of = [](const auto& r) -> std::string { return r ? "<accepted>" : r.error(); };
    struct Case {
        std::string error;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {error_of(parse_speed_category("b+")), "b+", categories},
        {error_of(parse_speed_category("B +")), "B +", categories},
        {error_of(parse_speed_category("S ")), "S ", categories},  // a raw '+' in a query decodes to a space
        {error_of(parse_speed_category("")), "", categories},
        {error_of(parse_event_type("Practice")), "Practice", types},
        {error_of(parse_event_type("Race")), "Race", types},
        {error_of(parse_event_status("Prepare_for_start")), "Prepare_for_start", statuses},
        {error_of(parse_scale("1:24")), "1:24", "`1:32`"},
        {error_of(parse_text_style("Normal")), "Normal", "`normal`"},
    };
    for (const auto& c : cases) {
        // For the scale case this builds: unknown variant `1:24`, expected `1:32`.
        EXPECT_EQ(c.error, fmt::format("unknown variant `{}`, expected {}", c.text, c.expected));
    }
}

// The JSON conversion reports a refusal as an exception, yet with the same wording as the parse
// functions.
TEST(NamedValues, FromJsonThrowsTheRefusalText) {
    try {
        (void)nlohmann::json("b+").get<SpeedCategory>();
        // Reached only if nothing was thrown. FAIL also returns from the test, so the second half
        // is then skipped.
        FAIL() << "accepted b+";
    } catch (const UnknownVariant& e) {
        EXPECT_STREQ(e.what(), "unknown variant `b+`, expected one of `Unknown`, `S+`, `S`, `A+`, `A`, `B`, `B+`, `C`");
    }
    try {
        (void)nlohmann::ordered_json("Normal").get<TextStyle>();
        FAIL() << "accepted Normal";
    } catch (const UnknownVariant& e) {
        EXPECT_STREQ(e.what(), "unknown variant `Normal`, expected `normal`");
    }
    // A number is no text at all, so the JSON library's own type error is expected here instead of
    // UnknownVariant.
    EXPECT_THROW((void)nlohmann::json(7).get<EventStatus>(), nlohmann::json::type_error);
}

// Unlike parse_event_type, this mapping does not refuse the odd texts below but falls back to
// Practice. Case counts, so "Race" becomes Practice while "race" becomes Race.
TEST(EventType, FromComparesExactlyTwoTexts) {
    struct Case {
        std::string stored;
        EventType expected;
    };
    const Case cases[] = {
        {"race", EventType::Race},          {"qualifying", EventType::Qualifying},
        {"free practice", EventType::Practice}, {"practice", EventType::Practice},
        {"Race", EventType::Practice},      {"QUALIFYING", EventType::Practice},
        {"", EventType::Practice},
    };
    for (const auto& c : cases) EXPECT_EQ(EventType::from(c.stored), c.expected) << '"' << c.stored << '"';
}

// The display text differs from the JSON text: Practice is shown as "Free Practice" but written as
// "practice".
TEST(EventType, DisplayTexts) {
    EXPECT_EQ(EventType(EventType::Race).display(), "Race");
    EXPECT_EQ(EventType(EventType::Qualifying).display(), "Qualifying");
    EXPECT_EQ(EventType(EventType::Practice).display(), "Free Practice");
}

// The SQL form of a category filter, bound the way the query code binds it,
// selects the same settings as `matches`.
TEST(SpeedFilterSql, SelectsTheSameSettingsAsMatches) {
    const std::string db = test_support::create_database("core_speed");
    // The table gets 83 distinct settings: 81 from -40 to 40 and the two 16-bit extremes. Without
    // duplicates the ordered result can be compared as one list.
    test_support::sql(db,
                      "CREATE TABLE t (speed smallint NOT NULL);"
                      "INSERT INTO t SELECT generate_series(-40, 40);"
                      "INSERT INTO t VALUES (-32768), (32767);");
    // Parameter types are left to the server to infer, as for bound parameters.
    const std::string prepare =
        "PREPARE pick AS SELECT speed FROM t WHERE " + speed_filter_sql("speed", 1) + " ORDER BY speed;";

    // Repeats the table's content in ascending order, to line up with ORDER BY speed.
    std::vector<std::int16_t> settings;
    for (int s = -40; s <= 40; ++s) settings.push_back(static_cast<std::int16_t>(s));
    settings.insert(settings.begin(), kMin);
    settings.push_back(kMax);

    for (auto value : Sc::all) {
        const SpeedCategory c = value;
        // One range from lower to upper cannot describe Unknown, whose settings lie on both sides
        // of 1 to 15, so a flag is bound as a third parameter. PREPARE and EXECUTE go out in one
        // call because a prepared statement belongs to the session that made it.
        const SpeedFilter f = c.filter();
        // Parameters travel as untyped text, as bound parameters do.
        const auto rows = test_support::sql(db, prepare + fmt::format("EXECUTE pick('{}', '{}', '{}')", f.lower,
                                                                      f.upper, f.outside ? "true" : "false"));
        std::vector<std::int16_t> got;
        for (const auto& row : rows) got.push_back(static_cast<std::int16_t>(std::stoi(row.at(0))));
        // The match test serves as the reference here, as it is checked over the whole 16-bit
        // range above.
        std::vector<std::int16_t> want;
        for (auto s : settings)
            if (c.matches(s)) want.push_back(s);
        EXPECT_EQ(got, want) << c.text();
    }
}

}  // namespace
