// Reading one posted race event: the intake's body reader on a typical lap
// update, beside a general-purpose JSON parse of the same bytes for scale.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "src/api/data_interface/messages.h"

namespace {

const std::string kLapUpdate = R"({
  "time": 1700000000123,
  "event_type": "ui.lap_update",
  "event_data": {
    "controller_id": 2,
    "driver_data": {
      "id": 3, "name": "Anna Berg", "name_short": "ABE", "start_no": 7,
      "start_no_color_background": "#ff0000", "start_no_color_text": "#ffffff",
      "start_no_color_border": "#000000", "start_no_text_style": "normal"
    },
    "car_data": {"id": 12, "name": "GT3 Coupe [12]", "scale": "1:32", "speed": 8, "brakes": 5, "fuel": 100},
    "lap": 4, "laptime": "8.123", "laptime_raw": 8123,
    "sector_1_raw": 2701, "sector_2_raw": 2710, "sector_3_raw": 2712
  }
})";

void BM_ReadWrapper_LapUpdate(benchmark::State& state) {
    for (auto _ : state) {
        auto read = tolvane_backend::api::data_interface::read_wrapper(kLapUpdate);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLapUpdate.size()));
}
BENCHMARK(BM_ReadWrapper_LapUpdate);

void BM_ReadWrapper_Refused(benchmark::State& state) {
    // A lap number out of range: the whole body is read, then the detail built.
    std::string body = kLapUpdate;
    body.replace(body.find("\"lap\": 4"), 8, "\"lap\": 40000");
    for (auto _ : state) {
        auto read = tolvane_backend::api::data_interface::read_wrapper(body);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadWrapper_Refused);

void BM_NlohmannParse_LapUpdate(benchmark::State& state) {
    for (auto _ : state) {
        auto json = nlohmann::json::parse(kLapUpdate);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLapUpdate.size()));
}
BENCHMARK(BM_NlohmannParse_LapUpdate);

}  // namespace

BENCHMARK_MAIN();
