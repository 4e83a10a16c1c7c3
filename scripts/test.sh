#!/usr/bin/env bash
# Runs every test on a fresh machine: installs what is needed, builds, starts a
# throw-away PostgreSQL cluster on loopback, runs CTest, stops the cluster.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

cluster=$(mktemp -d /tmp/tolvane-test-pg.XXXXXX)
chmod 755 "$cluster"
# A free port for the cluster (another cluster may already run on this machine).
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=${TEST_PGPORT:-55432}
while ! port_free "$port"; do port=$((port + 1)); done
export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres PGPASSWORD='test p@ss:w/rd'
unset PGDATABASE
export TOLVANE_TEST_PG_DIR=$cluster
bash scripts/pg-cluster.sh start "$cluster/data" "$PGPORT" "$PGPASSWORD"
trap 'bash scripts/pg-cluster.sh stop "$cluster/data"; rm -rf "$cluster"' EXIT

ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" "$@"
