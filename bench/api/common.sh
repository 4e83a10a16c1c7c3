# Shared by bench/api/run.sh and bench/api/seed.sh: paths, the cluster and
# the server. Sourced; expects to run inside a private network namespace
# (the server always binds port 3000).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
[[ $build = /* ]] || build=$root/$build
# MEASURE_BUILD=DIR: the server of another build, with this build's tools.
server_bin=${MEASURE_BUILD:-$build}/src/tolvane_backend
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

# The statements the proxy's log LOG holds after line FROM, as a pgbench
# script OUT.sql with its variables OUT.vars: each bound parameter becomes a
# variable (-D), so pgbench -M prepared binds the same values to the same
# statement text; a NULL stays a literal NULL.
wire_pgbench_script() {  # LOG FROM OUT
  tail -n +$(($2 + 1)) "$1" | jq -s -r '
    [.[] | select(.k == "E")] | to_entries[] | .key as $i | .value.params as $p |
    (.value.sql | gsub("\\$(?<n>[0-9]+)"; if $p[(.n | tonumber) - 1] == null then "NULL" else ":p\($i)_\(.n)" end)) + ";"
  ' >"$3.sql"
  tail -n +$(($2 + 1)) "$1" | jq -s -r '
    [.[] | select(.k == "E")] | to_entries[] | .key as $i |
    .value.params | to_entries[] | select(.value != null) |
    if (.value | type) != "string" or (.value | test("\n")) then error("a parameter pgbench cannot bind: \(.value)")
    else "p\($i)_\(.key + 1)=\(.value)" end
  ' >"$3.vars"
}

# Round trips in the proxy's log LOG after line FROM: its Sync and Query lines.
wire_round_trips() {  # LOG FROM
  tail -n +$(($2 + 1)) "$1" | jq -s '[.[] | select(.k == "S" or .k == "Q")] | length'
}

# pgbench on the benchmark's database: the script SCRIPT.sql with SCRIPT.vars,
# CLIENTS connections for SECONDS. Prints transactions per second.
run_pgbench() {  # SCRIPT CLIENTS SECONDS
  local vars=() out
  while IFS= read -r v; do vars+=(-D "$v"); done <"$1.vars"
  out=$(pgbench -n -M prepared -c "$2" -j "$2" -T "$3" -p "$pg_port" "${vars[@]}" -f "$1.sql" 2>&1) || {
    echo "pgbench failed on $1.sql:" >&2; echo "$out" >&2; return 1
  }
  awk '/^tps = / { print $3 }' <<<"$out"
}

# wrk against the server: THREADS threads, CONNECTIONS connections, SECONDS,
# further wrk options after them. Prints "requests requests/s", and with
# --latency among the options a third figure, the median latency in us; fails
# when any request failed or answered other than STATUS (default 2xx).
run_wrk() {  # URL THREADS CONNECTIONS SECONDS [STATUS] [wrk options...]
  local url=$1 threads=$2 connections=$3 seconds=$4 status=${5:-2xx} out o median=
  shift $(($# < 5 ? $# : 5))
  out=$(wrk -t "$threads" -c "$connections" -d "${seconds}s" "$@" "$url")
  if grep -q "Socket errors" <<<"$out" || { [ "$status" = 2xx ] && grep -q "Non-2xx" <<<"$out"; }; then
    echo "wrk: failed requests on $url:" >&2; echo "$out" >&2; return 1
  fi
  for o in "$@"; do
    [ "$o" = --latency ] || continue
    # The "50%" line of wrk's latency distribution, in us, ms, s, m or h.
    median=$(awk '$1 == "50%" { v = $2; n = v + 0
      if (v ~ /us$/) ; else if (v ~ /ms$/) n *= 1e3; else if (v ~ /s$/) n *= 1e6
      else if (v ~ /m$/) n *= 6e7; else if (v ~ /h$/) n *= 3.6e9; else exit
      printf " %.2f", n; exit }' <<<"$out")
    [ -n "$median" ] || { echo "wrk: no median latency on $url:" >&2; echo "$out" >&2; return 1; }
  done
  echo "$(awk '/requests in/ { print $1 }' <<<"$out") $(awk '/^Requests\/sec/ { print $2 }' <<<"$out")$median"
}

# CPU time (user + system) process PID has used, in clock ticks.
cpu_ticks() {  # PID
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}
