#include "entity/sea_orm_active_enums.h"

#include <optional>
#include <string>

#include <fmt/format.h>

namespace tolvane_db::entity::sea_orm_active_enums {
namespace {

std::optional<RecordType> from_db_text(std::string_view text) {
    for (std::size_t i = 0; i < RecordType::db_texts.size(); ++i) {
        if (RecordType::db_texts[i] == text) return RecordType(RecordType::all[i]);
    }
    return std::nullopt;
}

// Text in double quotes with escapes, as a debug form shows it.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

platform::pg::Error client_error(std::string message) {
    return platform::pg::Error{std::move(message), {}, false};
}

}  // namespace

platform::pg::Result<RecordType> RecordType::try_from_value(std::string_view text) {
    if (auto v = from_db_text(text)) return *v;
    return platform::unexpected(client_error(fmt::format("unexpected value for RecordType enum: {}", text)));
}

platform::pg::Result<RecordType> RecordType::decode(std::string_view text) {
    if (auto v = from_db_text(text)) return *v;
    return platform::unexpected(
        client_error(fmt::format("invalid value {} for enum RecordType", debug_quoted(text))));
}

void to_json(nlohmann::json& j, const RecordType& v) { j = std::string(v.json_text()); }
void to_json(nlohmann::ordered_json& j, const RecordType& v) { j = std::string(v.json_text()); }

}  // namespace tolvane_db::entity::sea_orm_active_enums
