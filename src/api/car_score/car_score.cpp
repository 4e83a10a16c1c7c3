#include "api/car_score/car_score.h"

namespace tolvane_backend::api::car_score {

namespace http = platform::http;

std::vector<Route> routes(const AppState&) { return {}; }

}  // namespace tolvane_backend::api::car_score
