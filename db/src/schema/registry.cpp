#include "db/src/schema/registry.h"

#include "db/src/entity/best_records.h"
#include "db/src/entity/cars.h"
#include "db/src/entity/driver_car.h"
#include "db/src/entity/drivers.h"
#include "db/src/entity/event_state_history.h"
#include "db/src/entity/events.h"
#include "db/src/entity/laps.h"
#include "db/src/entity/seasons.h"
#include "db/src/entity/tracks.h"
#include "db/src/migration/migrator.h"

namespace tolvane_db::schema {

std::vector<std::string> TableSchema::create_enum_statements() const {
    std::vector<std::string> out;
    for (const auto& e : enum_types) out.push_back(create_type_sql(e));
    return out;
}

namespace {

template <class E>
EntityRegistration entity_registration() {
    return {E::module_path, &entity_schema<E>};
}

// The bookkeeping table of the migration runner registers beside the entities;
// its module path lies outside "tolvane_db::", so schema creation never selects it.
TableSchema bookkeeping_schema(DatabaseKind) { return {migration::bookkeeping_table(), {}, {}}; }

std::vector<EntityRegistration> build() {
    // Registration order; each registration goes to the front, so the walk
    // meets the newest first. One explicit list rather than static
    // initialisers, which a static library may leave unlinked.
    const EntityRegistration in_order[] = {
        entity_registration<entity::drivers::Entity>(),
        entity_registration<entity::best_records::Entity>(),
        entity_registration<entity::tracks::Entity>(),
        entity_registration<entity::cars::Entity>(),
        entity_registration<entity::seasons::Entity>(),
        entity_registration<entity::driver_car::Entity>(),
        entity_registration<entity::laps::Entity>(),
        entity_registration<entity::event_state_history::Entity>(),
        entity_registration<entity::events::Entity>(),
        {migration::kBookkeepingModulePath, &bookkeeping_schema},
    };
    std::vector<EntityRegistration> walk;
    for (const auto& r : in_order) walk.insert(walk.begin(), r);
    return walk;
}

}  // namespace

const std::vector<EntityRegistration>& registry() {
    static const std::vector<EntityRegistration> entries = build();
    return entries;
}

}  // namespace tolvane_db::schema
