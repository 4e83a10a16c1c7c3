# Shared by bench/api/run.sh and bench/api/seed.sh: paths, the cluster and
# the server. Sourced; expects to run inside a private network namespace
# (the server always binds port 3000).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
[[ $build = /* ]] || build=$root/$build
server_bin=$build/src/tolvane_backend
seed_bin=$build/bench/api/api_seed
proxy_bin=$build/bench/api/api_wire_proxy
# Seeded clusters, shared by every build directory of this checkout.
bench_data=${BENCH_DATA_DIR:-$root/build/bench-data}

# The throw-away cluster: no fsync, as in the tests (both sides alike).
export TOLVANE_PG_FAST=1
export PGHOST=127.0.0.1 PGUSER=postgres PGPASSWORD=bench PGDATABASE=tolvane_bench
pg_port=5432

cluster_start() {  # DIR
  bash "$root/scripts/pg-cluster.sh" start "$1" "$pg_port" "$PGPASSWORD"
}

cluster_stop() {  # DIR
  bash "$root/scripts/pg-cluster.sh" stop "$1"
}

psql_bench() {  # psql on the benchmark's database, quiet, stops at the first error
  psql -X -q -v ON_ERROR_STOP=1 -p "$pg_port" "$@"
}

# Waits until something listens on 127.0.0.1:PORT; fails after TIMEOUT seconds
# or when process PID has ended.
wait_port() {  # PORT PID [TIMEOUT]
  local deadline=$((SECONDS + ${3:-30}))
  until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
    kill -0 "$2" 2>/dev/null || return 1
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Starts the server against the database on port DBPORT; its output goes to
# LOG. Sets server_pid.
server_start() {  # DBPORT LOG
  (cd "$(dirname "$2")" && PGPORT=$1 exec "$server_bin") >"$2" 2>&1 &
  server_pid=$!
  if ! wait_port 3000 "$server_pid" 60; then
    echo "the server did not start; its output:" >&2
    cat "$2" >&2
    return 1
  fi
}

server_stop() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
