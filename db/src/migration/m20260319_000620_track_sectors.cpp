// Gives tracks the column sectors.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260319_000620_track_sectors {

Plan Migration::plan() { return adding_column({"tracks"}, not_null("sectors", "smallint", "3")); }

}  // namespace tolvane_db::migration::m20260319_000620_track_sectors
