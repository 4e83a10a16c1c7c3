// The memory a body costs while it is read. The reader keeps only what the
// records look at and merely checks the rest, so even the worst body at the
// size limit may add no more than four times its size to the memory in use.
// The global allocation functions are replaced to count the bytes in use,
// which is why this suite is an executable of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "src/api/data_interface/messages.h"

namespace {

std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

// Each block starts with its size; 16 bytes keep the alignment of malloc.
constexpr std::size_t kHeader = 16;

}  // namespace

// Not inlined: the compiler would otherwise pair the frees below with
// allocations it takes for the standard ones.
[[gnu::noinline]] void* operator new(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    std::size_t in_use = g_in_use.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    while (in_use > peak && !g_peak.compare_exchange_weak(peak, in_use)) {
    }
    return static_cast<char*>(block) + kHeader;
}

[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    char* block = static_cast<char*>(p) - kHeader;
    g_in_use.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using tolvane_backend::api::data_interface::read_wrapper;

// The largest body the server takes.
constexpr std::size_t kLimit = 2'097'152;

// A body at the limit: `head`, then `unit` as often as fits, then `tail`.
// Built when its test runs, not when the tests are listed.
struct Filled {
    std::string head;
    std::string unit;
    std::string tail;
};

std::string fill(const Filled& parts) {
    std::string body(parts.head);
    std::size_t count = (kLimit - parts.head.size() - parts.tail.size()) / parts.unit.size();
    body.reserve(parts.head.size() + count * parts.unit.size() + parts.tail.size());
    for (std::size_t i = 0; i < count; ++i) body += parts.unit;
    body += parts.tail;
    return body;
}

// `levels` empty arrays, each inside the one before.
std::string deep(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

constexpr std::string_view kDriver = R"({"id":3,"name":"Anna"})";
constexpr std::string_view kCar = R"({"id":12,"name":"GT3"})";
const std::string kLapHead = R"({"time":1,"event_type":"ui.lap_update","event_data":{"driver_data":)" +
                             std::string(kDriver) + R"(,"car_data":)" + std::string(kCar) +
                             R"(,"lap":1,"laptime_raw":9,)";

struct Case {
    const char* name;
    Filled body;
    std::string outcome;  // "accepted", or the start of the refusal
};

std::string outcome(std::string_view body) {
    auto read = read_wrapper(body);
    if (read) return "accepted";
    bool syntax = read.error().kind == platform::http::JsonErrorKind::Syntax;
    return (syntax ? "400 " : "422 ") + read.error().message;
}

struct Use {
    std::size_t peak = 0;    // the most in use while the body is read, beyond what was in use before
    std::size_t answer = 0;  // what the answer holds once it is read
};

Use memory_of(std::string_view body) {
    std::size_t before = g_in_use.load();
    g_peak.store(before);
    auto read = read_wrapper(body);
    return Use{g_peak.load() - before, g_in_use.load() - before};
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Memory : public testing::TestWithParam<Case> {};

TEST_P(Memory, AtMostFourTimesTheBody) {
    const auto& c = GetParam();
    const std::string body = fill(c.body);
    ASSERT_GT(body.size(), kLimit - 1000);
    EXPECT_EQ(outcome(body).substr(0, c.outcome.size()), c.outcome);
    std::size_t peak = memory_of(body).peak;
    EXPECT_LE(peak, 4 * body.size()) << peak << " bytes for a body of " << body.size();
}

std::string name_of(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Members nothing reads: at the top level, in a record, in a payload before
// its tag, in the content of a kind without payload.
INSTANTIATE_TEST_SUITE_P(
    Unread, Memory,
    testing::Values(
        Case{"HugeArray", Filled{R"({"time":1,"event_type":"ui.reset","x":[)", "0,", "0]}"}, "accepted"},
        Case{"ManySmallMembers", Filled{R"({"time":1,"event_type":"ui.reset")", R"(,"a":0)", "}"}, "accepted"},
        Case{"ManyEmptyObjects", Filled{R"({"time":1,"event_type":"ui.reset","x":[)", "{},", "{}]}"}, "accepted"},
        Case{"ManyEscapedNames", Filled{R"({"time":1,"event_type":"ui.reset")", R"(,"\n":0)", "}"}, "accepted"},
        Case{"DeepNestingRepeated", Filled{R"({"time":1,"event_type":"ui.reset","x":[)", deep(125) + ",", "0]}"},
             "accepted"},
        Case{"LongEscapedString", Filled{R"({"time":1,"event_type":"ui.reset","x":")", R"(\n)", R"("})"},
             "accepted"},
        Case{"ManyEscapedStrings", Filled{R"({"time":1,"event_type":"ui.reset","x":[)", R"("\u00e9",)", "0]}"},
             "accepted"},
        Case{"InDriverRecord",
             Filled{R"({"time":1,"event_type":"ui.lap_update","event_data":{"car_data":)" + std::string(kCar) +
                      R"(,"lap":1,"laptime_raw":9,"driver_data":{"id":3,"name":"Anna","picture":[)",
                  "0,", "0]}}}"},
             "accepted"},
        Case{"InLapUpdate", Filled{kLapHead, R"("a":0,)", R"("a":0}})"}, "accepted"},
        Case{"InPayloadBeforeTag",
             Filled{R"({"event_data":{"id":1,"name":"T","x":[)", "0,",
                  R"(0]},"event_type":"util.set_active_track","time":1})"},
             "accepted"},
        Case{"InUnitKindContent", Filled{R"({"time":1,"event_type":"ui.reset","event_data":[)", "0,", "0]}"},
             "422 invalid type: sequence, expected unit variant EventType::UiReset"},
        Case{"RepeatedPayloads", Filled{R"({"time":1,"event_type":"ui.reset")", R"(,"event_data":[0])", "}"},
             "422 invalid type: sequence, expected unit variant EventType::UiReset"}),
    name_of);

// Values the records read, or look at before refusing them.
INSTANTIATE_TEST_SUITE_P(
    Read, Memory,
    testing::Values(
        Case{"ArrayFormWithTinyNumbers",
             Filled{R"({"time":1,"event_type":"util.set_active_track","event_data":[1,"T",null,null,null,)", "0,",
                  "0]}"},
             "422 invalid length 10"},
        Case{"NestedArrayFormWithTinyNumbers",
             Filled{R"({"time":1,"event_type":"event.start","event_data":{"type":"race","event_id":5,)"
                  R"("track":[1,"T",null,null,null,)",
                  "0,", "0]}}"},
             "422 invalid length 10"},
        Case{"ManyMembersOfOneField", Filled{kLapHead, R"("lap":1,)", R"("lap":1}})"},
             "422 duplicate field `lap`"},
        Case{"DeepNestingInRecord",
             Filled{R"({"time":1,"event_type":"event.start","event_data":{"type":"race","event_id":5,)"
                  R"("track":{"id":1,"name":"T","x":[)",
                  deep(123) + ",", "0]}}}"},
             "accepted"},
        Case{"DeepNestingAsTag", Filled{R"({"time":1,"event_type":{"ui.reset":[)", deep(124) + ",", "0]}}"},
             "422 invalid type: sequence, expected unit"},
        Case{"TagWithManyMembers", Filled{R"({"time":1,"event_type":{"ui.reset":null)", R"(,"a":0)", "}}"},
             "422 invalid value: map, expected map with a single key"},
        Case{"LongEscapedName",
             Filled{R"({"time":1,"event_type":"ui.lap_update","event_data":{"car_data":)" + std::string(kCar) +
                      R"(,"lap":1,"laptime_raw":9,"driver_data":{"id":3,"name":")",
                  R"(\n)", R"("}}})"},
             "accepted"},
        Case{"RaceResultWithOneKeyRepeated",
             Filled{R"({"time":1,"event_type":"event.end","event_data":{)", R"("a":"\n",)", R"("a":""}})"},
             "accepted"},
        Case{"RaceResultRefusedEarly",
             Filled{R"({"time":1,"event_type":"event.end","event_data":{"a":0,)", R"("a":"",)", R"("a":""}})"},
             "422 invalid type: integer `0`, expected a string"}),
    name_of);

// The map of "event.end" keeps every member, so with many small keys the
// answer itself outgrows the body; reading adds no more than four times the
// body to it.
TEST(MemoryBesideTheAnswer, RaceResultWithManyKeys) {
    std::string body = R"({"time":1,"event_type":"event.end","event_data":{)";
    for (int i = 0; body.size() < kLimit - 40; ++i) body += "\"" + std::to_string(i) + "\":\"\",";
    body += R"("":""}})";
    ASSERT_LE(body.size(), kLimit);
    auto use = memory_of(body);
    ASSERT_GT(use.answer, 4 * body.size());
    EXPECT_LE(use.peak - use.answer, 4 * body.size())
        << use.peak << " bytes at most, " << use.answer << " in the answer, for a body of " << body.size();
}

}  // namespace
