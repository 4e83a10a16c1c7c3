// Asynchronous PostgreSQL client over libpq, driven on an Asio executor; the
// one include for its users.
//
// Every statement is sent with bound parameters (text format); SQL text is
// never assembled from outside input. Statements are prepared once per
// connection and reused. A connection that breaks is dropped from the pool
// and replaced by a fresh one on the next demand.
//
// Every wait on the server has a time limit (ConnectionLimits, PoolOptions):
// opening a connection, each statement (on the server and, as a backstop, on
// the client) and the wait for a free pooled connection. A limit that passes
// is an error value like any other database failure.
//
// params.h       bound parameters (text encoding)
// result.h       errors, rows and typed column reads
// connection.h   one connection: opening it, statements, scripts
// pool.h         the pool and its leases
// transaction.h  BEGIN ... COMMIT around a body of statements
#pragma once

#include "platform/pg/connection.h"
#include "platform/pg/params.h"
#include "platform/pg/pool.h"
#include "platform/pg/result.h"
#include "platform/pg/transaction.h"
