#include "api/tv/tv.h"

namespace tolvane_backend::api::tv {

namespace http = platform::http;

std::vector<Route> routes(const AppState&) { return {}; }

}  // namespace tolvane_backend::api::tv
