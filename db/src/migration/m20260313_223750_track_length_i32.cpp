// Widens tracks.length to integer.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260313_223750_track_length_i32 {

// Down fails in PostgreSQL while a track has a length above 32767, the largest smallint.
Plan Migration::plan() {
    return {.up = {alter("tracks", alter_column_type("length", "integer"))},
            .down = {alter("tracks", alter_column_type("length", "smallint"))}};
}

}  // namespace tolvane_db::migration::m20260313_223750_track_length_i32
