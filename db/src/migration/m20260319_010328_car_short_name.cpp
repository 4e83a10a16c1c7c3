// Gives cars the column name_short.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260319_010328_car_short_name {

Plan Migration::plan() { return adding_column({"cars"}, nullable("name_short", "text")); }

}  // namespace tolvane_db::migration::m20260319_010328_car_short_name
