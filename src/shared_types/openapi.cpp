/*
 * Builds the OpenAPI descriptions of the shared API types and of the paging parameters. For each
 * component, compose returns the schema, in which other components appear through ref; where a
 * type has a schemas method, it pushes the types that compose refers to. The two must therefore be
 * changed together. Types with variants are a one_of whose members each carry a "type" key with a
 * fixed value, put together by the helpers in the unnamed namespace.
 */
#include "src/shared_types/openapi.h"

#include <cstdint>
#include <string>

namespace tolvane_backend::shared_types {

std::vector<platform::openapi::Parameter> pagination_parameters() {
    using platform::openapi::Parameter;
    using platform::openapi::Schema;
    // As query parameters the numbers are described as integers, while the Pagination component
    // describes the same values as digit strings.
    Schema page = Schema::integer("int64");
    page.minimum(0);
    Schema limit = Schema::integer("int32");
    limit.minimum(1).maximum(1000);
    // The defaults 0 and 100 repeat the initialisers of Pagination, both as values and in the
    // description texts, so a change there has to be made here too.
    return {
        Parameter{"page", platform::openapi::ParameterIn::Query, "The page number to return, defaults to 0", false,
                  page, 0},
        Parameter{"limit", platform::openapi::ParameterIn::Query,
                  "The maximum number of items to return per page, defaults to 100", false, limit, 100},
    };
}

}  // namespace tolvane_backend::shared_types

namespace platform::openapi {

namespace shared = tolvane_backend::shared_types;
using Drivers = tolvane_db::entity::drivers::Model;
using RecordType = tolvane_db::entity::sea_orm_active_enums::RecordType;

namespace {

// A number written as its decimal digits.
constexpr const char* kDecimalDigits = "^[0-9]+$";

Schema decimal_text() {
    Schema text = Schema::string();
    // Matches one or more digits, such as 0 or 100; an empty text, a sign or a decimal point does
    // not match.
    text.pattern(kDecimalDigits);
    return text;
}

// The one-value string schema of a variant's tag.
Schema tag(std::string value) { return Schema::string_enum({std::move(value)}); }

// The object holding only the tag key "type" of a variant.
Schema tag_object(std::string value) {
    Schema object = Schema::object();
    object.property("type", tag(std::move(value)), kRequired);
    return object;
}

// A lap-count variant: the counts flattened in, the variant's own fields
// (where it has any), then its tag.
Schema lap_count_variant(std::string tag_value, std::optional<Schema> fields) {
    // With all_of a value must satisfy every part at once, so the keys of the parts lie side by
    // side in one object. For track these are the four counts, then track, then type; overall has
    // no fields of its own and yields just two parts.
    std::vector<Schema> parts = {ref<shared::LapCount>()};
    if (fields) parts.push_back(std::move(*fields));
    parts.push_back(tag_object(std::move(tag_value)));
    return Schema::all_of(std::move(parts));
}

// An average variant: its own field (where it has one), the four slots, the tag.
Schema average_variant(std::string tag_value, std::optional<std::pair<std::string, Schema>> field) {
    Schema object = Schema::object();
    if (field) object.property(field->first, std::move(field->second), kRequired);
    // A slot without data is null inside the array; the key itself is still required.
    object.property("data", Schema::array(Schema::null_or(ref<shared::AverageData>())), kRequired);
    object.property("type", tag(std::move(tag_value)), kRequired);
    return object;
}

}  // namespace

Schema ToSchema<shared::Pagination>::compose() {
    Schema pagination = Schema::object();
    pagination.property("page", decimal_text(), kOptional);
    pagination.property("limit", decimal_text(), kOptional);
    // Null is allowed because json_fields writes null when no last page is set.
    pagination.property("last", decimal_text().nullable(), kOptional);
    return pagination;
}

Schema ToSchema<shared::BestData>::compose() {
    Schema best = Schema::object();
    best.property("track", ref<std::int16_t>(), kRequired);
    best.property("event", ref<std::int64_t>(), kRequired);
    best.property("speed", ref<shared::SpeedCategory>(), kRequired);
    best.property("driver", ref<std::int16_t>(), kRequired);
    // Described inline and not through ref, so it has no entry in the list pushed by schemas.
    best.property("sector", Schema::integer("int32"), kRequired);
    best.property("lap", ref<std::int16_t>(), kRequired);
    best.property("time", ref<std::int32_t>(), kRequired);
    best.property("car", ref<std::int16_t>(), kRequired);
    best.property("record_type", ref<RecordType>(), kRequired);
    return best;
}

void ToSchema<shared::BestData>::schemas(SchemaList& list) {
    // One entry per ref in compose, in the same order and with repeats kept: the four std::int16_t
    // stand for track, driver, lap and car.
    push<std::int16_t, std::int64_t, shared::SpeedCategory, std::int16_t, std::int16_t, std::int32_t, std::int16_t,
         RecordType>(list);
}

Schema ToSchema<shared::AverageData>::compose() {
    Schema average = Schema::object();
    average.property("average", ref<std::int32_t>(), kRequired);
    average.property("median", ref<std::int32_t>(), kRequired);
    average.property("best", ref<std::int32_t>(), kRequired);
    return average;
}

void ToSchema<shared::AverageData>::schemas(SchemaList& list) {
    push<std::int32_t, std::int32_t, std::int32_t>(list);
}

Schema ToSchema<shared::CompactEventState>::compose() {
    Schema state = Schema::object();
    state.property("time", ref<std::int64_t>(), kRequired);
    state.property("state", ref<shared::EventStatus>(), kRequired);
    return state;
}

void ToSchema<shared::CompactEventState>::schemas(SchemaList& list) {
    push<std::int64_t, shared::EventStatus>(list);
}

Schema ToSchema<shared::DriverInformation>::compose() {
    Schema own = Schema::object();
    own.property("car", ref<std::int16_t>(), kRequired);
    own.property("category", ref<shared::SpeedCategory>(), kRequired);
    // Points may be absent in two ways: the key is left out, or it holds null.
    own.property("points", Schema::null_or(ref<std::int16_t>()), kOptional);
    return Schema::all_of({ref<Drivers>(), std::move(own)});
}

void ToSchema<shared::DriverInformation>::schemas(SchemaList& list) {
    // The drivers row leads, as in the all_of; the last std::int16_t is points, listed without its
    // null wrapper.
    push<Drivers, std::int16_t, shared::SpeedCategory, std::int16_t>(list);
}

Schema ToSchema<shared::LapCount>::compose() {
    Schema counts = Schema::object();
    // The counts are inline integers that cannot go below 0. No other component is referenced,
    // which is why this type can be a Leaf.
    for (const char* key : {"total", "practice", "race", "qualifying"}) {
        Schema count = Schema::integer("int32");
        count.minimum(0);
        counts.property(key, std::move(count), kRequired);
    }
    return counts;
}

Schema ToSchema<shared::LapCountType>::compose() {
    // Builds the object of a variant's own fields, all required. The elements of an
    // initializer_list are const, so the schemas are passed on without being moved.
    auto fields = [](std::initializer_list<std::pair<const char*, Schema>> own) {
        Schema object = Schema::object();
        for (const auto& [key, schema] : own) object.property(key, schema, kRequired);
        return object;
    };
    // Fields alone do not separate the variants, since track and track_category both have a track;
    // the value of type does.
    return Schema::one_of({
        lap_count_variant("overall", std::nullopt),
        lap_count_variant("track", fields({{"track", ref<std::int16_t>()}})),
        lap_count_variant("track_category",
                          fields({{"track", ref<std::int16_t>()}, {"category", ref<shared::SpeedCategory>()}})),
        lap_count_variant("category", fields({{"category", ref<shared::SpeedCategory>()}})),
        lap_count_variant("car", fields({{"car", ref<std::int16_t>()}})),
    });
}

void ToSchema<shared::LapCountType>::schemas(SchemaList& list) {
    // Per variant its own fields, then the flattened counts.
    push<shared::LapCount,                                                   // overall
         std::int16_t, shared::LapCount,                                     // track
         std::int16_t, shared::SpeedCategory, shared::LapCount,              // track_category
         shared::SpeedCategory, shared::LapCount,                            // category
         std::int16_t, shared::LapCount>(list);                              // car
}

Schema ToSchema<shared::AverageType>::compose() {
    // Each variant is one flat object, not an all_of as for the lap counts: category holds
    // category, data and type, in that order.
    return Schema::one_of({
        average_variant("overall", std::nullopt),
        average_variant("category", std::pair{std::string("category"), ref<shared::SpeedCategory>()}),
        average_variant("event", std::pair{std::string("event"), ref<std::int64_t>()}),
        average_variant("car", std::pair{std::string("car"), ref<std::int16_t>()}),
    });
}

void ToSchema<shared::AverageType>::schemas(SchemaList& list) {
    // Per variant its own field, then the slots.
    push<shared::AverageData,                              // overall
         shared::SpeedCategory, shared::AverageData,       // category
         std::int64_t, shared::AverageData,                // event
         std::int16_t, shared::AverageData>(list);         // car
}

}  // namespace platform::openapi
