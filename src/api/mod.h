// The route table: the one place where endpoints are registered.
#pragma once

#include "app_state.h"
#include "platform/http/http.h"

namespace tolvane_backend::api {

// Every API route, each bound to a copy of the shared state.
platform::http::Router http_router(AppState state);

}  // namespace tolvane_backend::api
