// The enumerations of the schema: `RecordType`, the level of a best record,
// stored as the PostgreSQL enumeration `record_type`.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/common/expected.h"
#include "platform/pg/pg.h"

namespace tolvane_db::entity::sea_orm_active_enums {

// An enumeration type of the database: its name and its values in declared order.
struct EnumColumnType {
    std::string_view name;
    std::array<std::string_view, 4> values;
};

enum class RecordTypeValue : std::uint8_t { Track, Event, Driver, Car };

// Declaration order is the database's sort order: Track first, Car last.
class RecordType {
public:
    using enum RecordTypeValue;

    constexpr RecordType() = default;
    constexpr RecordType(RecordTypeValue v) : v_(v) {}
    constexpr operator RecordTypeValue() const { return v_; }

    static constexpr std::array<RecordTypeValue, 4> all = {Track, Event, Driver, Car};
    static constexpr std::array<std::string_view, 4> db_texts = {"track", "event", "driver", "car"};
    static constexpr std::array<std::string_view, 4> json_texts = {"Track", "Event", "Driver", "Car"};

    // The enumeration type `record_type` with its values in declared order.
    static constexpr EnumColumnType column_type() { return {"record_type", db_texts}; }

    // The stored form, compared with case.
    constexpr std::string_view db_text() const { return db_texts[static_cast<std::size_t>(v_)]; }
    // The JSON form; only ever written.
    constexpr std::string_view json_text() const { return json_texts[static_cast<std::size_t>(v_)]; }

    // From text (the value selected as text): "unexpected value for RecordType enum: {}".
    static platform::pg::Result<RecordType> try_from_value(std::string_view text);
    // From a value of the enumeration type: "invalid value {:?} for enum RecordType".
    static platform::pg::Result<RecordType> decode(std::string_view text);

private:
    RecordTypeValue v_ = Track;
};

// Writes the JSON text ("Track", "Event", "Driver", "Car").
void to_json(nlohmann::json& j, const RecordType& v);
void to_json(nlohmann::ordered_json& j, const RecordType& v);

}  // namespace tolvane_db::entity::sea_orm_active_enums
