// The shared API types as component schemas of the OpenAPI document.
#pragma once

#include <vector>

#include "db/src/entity/openapi.h"
#include "platform/openapi/components.h"
#include "src/shared_types/enums.h"
#include "src/shared_types/pagination.h"
#include "src/shared_types/records.h"

namespace tolvane_backend::shared_types {

// The query keys "page" and "limit" of a paged list, as operation parameters.
std::vector<platform::openapi::Parameter> pagination_parameters();

}  // namespace tolvane_backend::shared_types

namespace platform::openapi {

// The text forms, in declaration order.
template <class E>
struct EnumSchema : Leaf {
    static Schema compose() { return enum_schema<E>(); }
};

template <>
struct ToSchema<tolvane_backend::shared_types::SpeedCategory> : EnumSchema<tolvane_backend::shared_types::SpeedCategory> {
    static std::string name() { return "SpeedCategory"; }
};
template <>
struct ToSchema<tolvane_backend::shared_types::EventType> : EnumSchema<tolvane_backend::shared_types::EventType> {
    static std::string name() { return "Event.Type"; }
};
template <>
struct ToSchema<tolvane_backend::shared_types::EventStatus> : EnumSchema<tolvane_backend::shared_types::EventStatus> {
    static std::string name() { return "Event.Status"; }
};
template <>
struct ToSchema<tolvane_backend::shared_types::Scale> : EnumSchema<tolvane_backend::shared_types::Scale> {
    static std::string name() { return "Car.Scale"; }
};
template <>
struct ToSchema<tolvane_backend::shared_types::TextStyle> : EnumSchema<tolvane_backend::shared_types::TextStyle> {
    static std::string name() { return "TextStyle"; }
};

// Written as decimal texts ("0", "100", null), as the answers carry them.
template <>
struct ToSchema<tolvane_backend::shared_types::Pagination> : Leaf {
    static std::string name() { return "Pagination"; }
    static Schema compose();
};

template <>
struct ToSchema<tolvane_backend::shared_types::BestData> {
    static std::string name() { return "BestData"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

template <>
struct ToSchema<tolvane_backend::shared_types::AverageData> {
    static std::string name() { return "AverageData"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

// Named after the event's status change that the state records.
template <>
struct ToSchema<tolvane_backend::shared_types::CompactEventState> {
    static std::string name() { return "Event.StatusChange"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

// The drivers row flattened in, then the driver's car, category and points.
template <>
struct ToSchema<tolvane_backend::shared_types::DriverInformation> {
    static std::string name() { return "DriverInformation"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

// Only ever flattened into a LapCountType.
template <>
struct ToSchema<tolvane_backend::shared_types::LapCount> : Leaf {
    static std::string name() { return "LapCount"; }
    static Schema compose();
};

template <>
struct ToSchema<tolvane_backend::shared_types::LapCountType> {
    static std::string name() { return "LapCountType"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

template <>
struct ToSchema<tolvane_backend::shared_types::AverageType> {
    static std::string name() { return "AverageType"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

}  // namespace platform::openapi
