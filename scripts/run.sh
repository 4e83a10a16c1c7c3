#!/usr/bin/env bash
# Builds the server and runs it on port 3000.
# With PG* variables configured (in the environment or a .env file) the server
# uses that database as it is. Without them, a local PostgreSQL cluster is kept in
# .local/ and started on loopback; on its first run the script places one example
# track there, since the server needs at least one track to start.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
server=${BUILD_DIR:-build}/src/tolvane_backend

configured() {
  env | grep -qE '^PG(HOST|USER|PASSWORD|PORT|DATABASE)=' && return 0
  [ -f .env ] && grep -qE '^[[:space:]]*(export[[:space:]]+)?PG(HOST|USER|PASSWORD|PORT|DATABASE)=' .env
}

if configured; then
  exec "$server"
fi

local_dir=$(pwd)/.local
mkdir -p "$local_dir"
chmod 755 "$local_dir"
[ -f "$local_dir/pgpassword" ] || { head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$local_dir/pgpassword"; chmod 600 "$local_dir/pgpassword"; }
export PGHOST=127.0.0.1 PGPORT=${LOCAL_PGPORT:-54329} PGUSER=postgres PGDATABASE=tolvane
PGPASSWORD=$(cat "$local_dir/pgpassword"); export PGPASSWORD
bash scripts/pg-cluster.sh start "$local_dir/pgdata" "$PGPORT" "$PGPASSWORD"
echo "Local PostgreSQL running on $PGHOST:$PGPORT (data in $local_dir/pgdata)"

if ! psql -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = 'tolvane'" | grep -q 1; then
  psql -q -d postgres -c 'CREATE DATABASE tolvane'
fi

# A fresh database: let the server create its schema (it then stops for lack of
# a track), place one example track, and start for real.
if [ "$(psql -tAc "SELECT to_regclass('public.tracks') IS NOT NULL")" != t ] ||
   [ "$(psql -tAc 'SELECT count(*) FROM tracks')" = 0 ]; then
  "$server" >"$local_dir/first-start.log" 2>&1 || true
  psql -q -c "INSERT INTO tracks (id, name, sectors) VALUES (1, 'Example track', 3) ON CONFLICT DO NOTHING"
  echo "Placed an example track (id 1, \"Example track\") in the fresh local database"
fi

exec "$server"
