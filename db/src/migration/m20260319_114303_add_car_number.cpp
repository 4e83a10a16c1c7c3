// Gives cars the column number.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260319_114303_add_car_number {

Plan Migration::plan() { return adding_column({"cars"}, nullable("number", "smallint")); }

}  // namespace tolvane_db::migration::m20260319_114303_add_car_number
