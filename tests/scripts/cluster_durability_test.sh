#!/usr/bin/env bash
# The local run's cluster keeps PostgreSQL's durable settings; only a cluster
# started with TOLVANE_PG_FAST=1 (the throw-away test clusters) turns them off.
set -euo pipefail
script=$1
dir=$(mktemp -d /tmp/tolvane-durability.XXXXXX)
chmod 755 "$dir"
trap 'bash "$script" stop "$dir/data"; rm -rf "$dir"' EXIT
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Below the kernel's ephemeral range (32768 and up), so no client socket holds it.
port=26432
while ! port_free "$port"; do port=$((port + 1)); done

settings() {
  # Through the cluster's own socket directory: only its settings matter here.
  PGPASSWORD=pw psql -h "$dir/data" -p "$port" -U postgres -d postgres -tAc \
    "SELECT string_agg(name || '=' || setting, ',' ORDER BY name) FROM pg_settings
     WHERE name IN ('fsync', 'synchronous_commit', 'full_page_writes')"
}
check() {
  local want=$1 got
  got=$(settings)
  if [ "$got" != "$want" ]; then echo "expected $want, got $got" >&2; exit 1; fi
}

env -u TOLVANE_PG_FAST bash "$script" start "$dir/data" "$port" pw
check "fsync=on,full_page_writes=on,synchronous_commit=on"
bash "$script" stop "$dir/data"

TOLVANE_PG_FAST=1 bash "$script" start "$dir/data" "$port" pw
check "fsync=off,full_page_writes=off,synchronous_commit=off"
echo "ok"
