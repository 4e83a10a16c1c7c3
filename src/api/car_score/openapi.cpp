/*
 * Builds the OpenAPI schemas for the car score answer and the operation that returns them. The
 * schemas nest by reference: a car holds a list of tracks and a track a list of categories, and
 * each of these levels is an all_of of the shared score set and its own keys. Each schemas()
 * function lists the types that the matching description refers to, so a reference added in one
 * has to be added in the other.
 */
#include "src/api/car_score/openapi.h"

#include <cstdint>

#include "src/api/openapi.h"

namespace tolvane_backend::api::car_score {

namespace oa = platform::openapi;
using oa::kRequired;
using oa::Schema;
using tolvane_backend::shared_types::SpeedCategory;

namespace {

// The score set's keys, then the container's own.
Schema container(Schema own) { return Schema::all_of({oa::ref<doc::CarScoreSet>(), std::move(own)}); }

}  // namespace

Schema doc::CarScoreSet::compose() {
    Schema set = Schema::object();
    set.property("overall", oa::ref<std::uint16_t>(), kRequired);
    // Null is allowed for the items, not for the array: the key itself is required.
    set.property("sectors", Schema::array(Schema::null_or(oa::ref<std::uint16_t>())), kRequired);
    return set;
}

// One entry per reference in compose(), so the type stands here twice.
void doc::CarScoreSet::schemas(oa::SchemaList& list) { oa::push<std::uint16_t, std::uint16_t>(list); }

Schema doc::CarScoreContainer::compose() {
    Schema own = Schema::object();
    own.property("id", oa::ref<std::int16_t>(), kRequired);
    own.property("tracks", Schema::array(oa::ref<TrackScoreContainer>()), kRequired);
    return container(std::move(own));
}

void doc::CarScoreContainer::schemas(oa::SchemaList& list) {
    oa::push<std::int16_t, CarScoreSet, TrackScoreContainer>(list);
}

Schema doc::TrackScoreContainer::compose() {
    Schema own = Schema::object();
    own.property("id", oa::ref<std::int16_t>(), kRequired);
    own.property("categories", Schema::array(oa::ref<CategoryScoreContainer>()), kRequired);
    return container(std::move(own));
}

void doc::TrackScoreContainer::schemas(oa::SchemaList& list) {
    oa::push<std::int16_t, CarScoreSet, CategoryScoreContainer>(list);
}

Schema doc::CategoryScoreContainer::compose() {
    Schema own = Schema::object();
    // The nesting ends here: the id refers to SpeedCategory, where the outer levels use a 16-bit
    // integer.
    own.property("id", oa::ref<SpeedCategory>(), kRequired);
    return container(std::move(own));
}

void doc::CategoryScoreContainer::schemas(oa::SchemaList& list) { oa::push<SpeedCategory, CarScoreSet>(list); }

oa::Operation __path_get_car_scores::operation() {
    oa::Operation op = api::operation("get_car_scores");
    op.response("200", success(Schema::array(oa::ref<doc::CarScoreContainer>())));
    return op;
}

void __path_get_car_scores::schemas(oa::SchemaList& list) { oa::push<doc::CarScoreContainer>(list); }

}  // namespace tolvane_backend::api::car_score
