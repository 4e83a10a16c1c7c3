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

#include "api/data_interface/messages.h"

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

// `head`, then `unit` as often as fits the limit, then `tail`.
std::string fill(std::string_view head, std::string_view unit, std::string_view tail) {
    std::string body(head);
    std::size_t count = (kLimit - head.size() - tail.size()) / unit.size();
    body.reserve(head.size() + count * unit.size() + tail.size());
    for (std::size_t i = 0; i < count; ++i) body += unit;
    body += tail;
    return body;
}

// Arrays as deep as a body may nest them from where they start.
std::string deep(int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); }

constexpr std::string_view kDriver = R"({"id":3,"name":"Anna"})";
constexpr std::string_view kCar = R"({"id":12,"name":"GT3"})";
const std::string kLapHead = R"({"time":1,"event_type":"ui.lap_update","event_data":{"driver_data":)" +
                             std::string(kDriver) + R"(,"car_data":)" + std::string(kCar) +
                             R"(,"lap":1,"laptime_raw":9,)";

struct Case {
    const char* name;
    std::string body;
    std::string outcome;  // "accepted", or the start of the refusal
};

std::string outcome(std::string_view body) {
    auto read = read_wrapper(body);
    if (read) return "accepted";
    bool syntax = read.error().kind == platform::http::JsonErrorKind::Syntax;
    return (syntax ? "400 " : "422 ") + read.error().message;
}

// The most memory in use while `body` is read, beyond what was in use before.
std::size_t peak_added(std::string_view body) {
    std::size_t before = g_in_use.load();
    g_peak.store(before);
    {
        auto read = read_wrapper(body);
    }
    return g_peak.load() - before;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Memory : public testing::TestWithParam<Case> {};

TEST_P(Memory, AtMostFourTimesTheBody) {
    const auto& c = GetParam();
    ASSERT_LE(c.body.size(), kLimit);
    ASSERT_GT(c.body.size(), kLimit - 100);
    EXPECT_EQ(outcome(c.body).substr(0, c.outcome.size()), c.outcome);
    std::size_t peak = peak_added(c.body);
    EXPECT_LE(peak, 4 * c.body.size()) << peak << " bytes for a body of " << c.body.size();
}

std::string name_of(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Members nothing reads: at the top level, in a record, in a payload before
// its tag, in the content of a kind without payload.
INSTANTIATE_TEST_SUITE_P(
    Unread, Memory,
    testing::Values(
        Case{"HugeArray", fill(R"({"time":1,"event_type":"ui.reset","x":[)", "0,", "0]}"), "accepted"},
        Case{"ManySmallMembers", fill(R"({"time":1,"event_type":"ui.reset")", R"(,"a":0)", "}"), "accepted"},
        Case{"ManyEmptyObjects", fill(R"({"time":1,"event_type":"ui.reset","x":[)", "{},", "{}]}"), "accepted"},
        Case{"ManyEscapedNames", fill(R"({"time":1,"event_type":"ui.reset")", R"(,"\n":0)", "}"), "accepted"},
        Case{"DeepNestingRepeated", fill(R"({"time":1,"event_type":"ui.reset","x":[)", deep(125) + ",", "0]}"),
             "accepted"},
        Case{"LongEscapedString", fill(R"({"time":1,"event_type":"ui.reset","x":")", R"(\n)", R"("})"),
             "accepted"},
        Case{"ManyEscapedStrings", fill(R"({"time":1,"event_type":"ui.reset","x":[)", R"("\u00e9",)", "0]}"),
             "accepted"},
        Case{"InDriverRecord",
             fill(R"({"time":1,"event_type":"ui.lap_update","event_data":{"car_data":)" + std::string(kCar) +
                      R"(,"lap":1,"laptime_raw":9,"driver_data":{"id":3,"name":"Anna","picture":[)",
                  "0,", "0]}}}"),
             "accepted"},
        Case{"InLapUpdate", fill(kLapHead, R"("a":0,)", R"("a":0}})"), "accepted"},
        Case{"InPayloadBeforeTag",
             fill(R"({"event_data":{"id":1,"name":"T","x":[)", "0,", R"(0]},"event_type":"util.set_active_track","time":1})"),
             "accepted"},
        Case{"InUnitKindContent", fill(R"({"time":1,"event_type":"ui.reset","event_data":[)", "0,", "0]}"),
             "422 invalid type: sequence, expected unit variant EventType::UiReset"},
        Case{"RepeatedPayloads", fill(R"({"time":1,"event_type":"ui.reset")", R"(,"event_data":[0])", "}"),
             "422 invalid type: sequence, expected unit variant EventType::UiReset"}),
    name_of);

// Values the records read, or look at before refusing them.
INSTANTIATE_TEST_SUITE_P(
    Read, Memory,
    testing::Values(
        Case{"ArrayFormWithTinyNumbers",
             fill(R"({"time":1,"event_type":"util.set_active_track","event_data":[1,"T",null,null,null,)", "0,",
                  "0]}"),
             "422 invalid length 10"},
        Case{"NestedArrayFormWithTinyNumbers",
             fill(R"({"time":1,"event_type":"event.start","event_data":{"type":"race","event_id":5,)"
                  R"("track":[1,"T",null,null,null,)",
                  "0,", "0]}}"),
             "422 invalid length 10"},
        Case{"ManyMembersOfOneField", fill(kLapHead, R"("lap":1,)", R"("lap":1}})"),
             "422 duplicate field `lap`"},
        Case{"DeepNestingInRecord",
             fill(R"({"time":1,"event_type":"event.start","event_data":{"type":"race","event_id":5,"track":{"id":1,"name":"T","x":[)",
                  deep(123) + ",", "0]}}}"),
             "accepted"},
        Case{"DeepNestingAsTag", fill(R"({"time":1,"event_type":{"ui.reset":[)", deep(124) + ",", "0]}}"),
             "422 invalid type: sequence, expected unit"},
        Case{"TagWithManyMembers", fill(R"({"time":1,"event_type":{"ui.reset":null)", R"(,"a":0)", "}}"),
             "422 invalid value: map, expected map with a single key"},
        Case{"LongEscapedName",
             fill(R"({"time":1,"event_type":"ui.lap_update","event_data":{"car_data":)" + std::string(kCar) +
                      R"(,"lap":1,"laptime_raw":9,"driver_data":{"id":3,"name":")",
                  R"(\n)", R"("}}})"),
             "accepted"},
        Case{"RaceResultWithOneKeyRepeated",
             fill(R"({"time":1,"event_type":"event.end","event_data":{)", R"("a":"\n",)", R"("a":""}})"),
             "accepted"},
        Case{"RaceResultRefusedEarly",
             fill(R"({"time":1,"event_type":"event.end","event_data":{"a":0,)", R"("a":"",)", R"("a":""}})"),
             "422 invalid type: integer `0`, expected a string"}),
    name_of);

}  // namespace
