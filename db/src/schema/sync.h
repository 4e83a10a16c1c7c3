// Start-up schema creation from the registered entities.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "db/src/entity/core.h"
#include "platform/pg/pg.h"

namespace tolvane_db {

// Creates or completes, in the connection's current schema, every table whose
// registered module path matches `pattern` ("tolvane_db::*": the prefix before
// the "*"): enumeration types, missing tables in foreign-key order, then the
// missing columns and foreign keys of existing tables. Nothing is dropped or
// altered. Each statement runs on its own; the first error ends the run.
//
// A database holding none of the entity tables gets the whole schema in one
// transaction, and every migration is recorded as applied with it: the
// created tables already are what the migrations lead to.
boost::asio::awaitable<Result<Unit>> sync_schema(platform::pg::Connection& conn, std::string_view pattern);
// The same on a connection taken from the pool.
boost::asio::awaitable<Result<Unit>> sync_schema(platform::pg::Pool& pool, std::string_view pattern);

}  // namespace tolvane_db
