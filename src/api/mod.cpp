#include "api/mod.h"

#include "api/best/best.h"
#include "api/car_score/car_score.h"
#include "api/cars/cars.h"
#include "api/data_interface/post.h"
#include "api/driver/driver.h"
#include "api/endpoint.h"
#include "api/events/events.h"
#include "api/http/http.h"
#include "api/laps/laps.h"
#include "api/season/season.h"
#include "api/tracks/tracks.h"
#include "api/tv/tv.h"

namespace tolvane_backend::api {

platform::http::Router http_router(AppState state) {
    platform::http::Router router;
    // The route table, in order; each module brings its own entries.
    for (auto* module_routes : {&data_interface::routes, &events::routes, &tv::routes, &best::routes, &http::routes,
                                &tracks::routes, &laps::routes, &driver::routes, &season::routes, &cars::routes,
                                &car_score::routes}) {
        add_routes(router, module_routes(state));
    }
    return router;
}

}  // namespace tolvane_backend::api
