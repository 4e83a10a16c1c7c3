// Creates cars and driver_car.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260201_185614_car_data {

// cars comes first because driver_car refers to it, and down drops them in the opposite order for
// the same reason. The three-column key lets a driver have the same car in several events, and
// several cars in one event.
Plan Migration::plan() {
    // cars marks its key on the id column and so passes an empty key list; driver_car needs the
    // list for its composite key.
    return {
        .up = {create_if_missing("cars",
                                 {{.name = "id", .type = "smallint", .not_null = true, .primary_key = true},
                                  not_null("name", "text"), nullable("brand", "text"), not_null("scale", "smallint"),
                                  nullable("image", "text"), nullable("brand_logo", "text")},
                                 {}),
               create_if_missing("driver_car",
                                 {not_null("car", "smallint"), not_null("driver", "smallint"),
                                  not_null("event", "smallint")},
                                 {"car", "driver", "event"},
                                 {cascade({"driver"}, "drivers", {"id"}), cascade({"car"}, "cars", {"id"}),
                                  cascade({"event"}, "events", {"id"})})},
        .down = {drop("driver_car"), drop("cars")},
    };
}

}  // namespace tolvane_db::migration::m20260201_185614_car_data
