// Gives event_best the column track.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260311_195556_track_on_event_best {

Plan Migration::plan() { return adding_column({"event_best"}, not_null("track", "smallint", "3")); }

}  // namespace tolvane_db::migration::m20260311_195556_track_on_event_best
