/*
 * Turns database text into RecordType values and RecordType values into JSON text. Both readers
 * share one lookup in db_texts and differ only in the error they return for unknown text. The JSON
 * writers use json_texts, whose words differ in case, so a written "Track" is not accepted by the
 * readers.
 */
#include "db/src/entity/sea_orm_active_enums.h"

#include "db/src/entity/core.h"
#include "platform/common/debug_text.h"

#include <optional>
#include <string>

#include <fmt/format.h>

namespace tolvane_db::entity::sea_orm_active_enums {
namespace {

// The index found in db_texts picks the value from all, so both arrays must keep one order:
// "driver" matches at 2 and gives Driver.
std::optional<RecordType> from_db_text(std::string_view text) {
    for (std::size_t i = 0; i < RecordType::db_texts.size(); ++i) {
        if (RecordType::db_texts[i] == text) return RecordType(RecordType::all[i]);
    }
    return std::nullopt;
}

}  // namespace

platform::pg::Result<RecordType> RecordType::try_from_value(std::string_view text) {
    if (auto v = from_db_text(text)) return *v;
    return platform::unexpected(client_error(fmt::format("unexpected value for RecordType enum: {}", text)));
}

platform::pg::Result<RecordType> RecordType::decode(std::string_view text) {
    if (auto v = from_db_text(text)) return *v;
    return platform::unexpected(
        client_error(fmt::format("invalid value {} for enum RecordType", platform::debug_quoted(text))));
}

void to_json(nlohmann::json& j, const RecordType& v) { j = std::string(v.json_text()); }
void to_json(nlohmann::ordered_json& j, const RecordType& v) { j = std::string(v.json_text()); }

}  // namespace tolvane_db::entity::sea_orm_active_enums
