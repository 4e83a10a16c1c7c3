#!/usr/bin/env bash
# The read API beside pgbench, on one club-sized database (bench/api/seed.sh):
# for each endpoint and concurrency, requests per second over HTTP (wrk)
# and transactions per second of pgbench running the same statements at the
# same concurrency, side by side in one run; the database round trips of one
# request, counted on the wire; the server's CPU time per request.
#
#   bash bench/api/run.sh
#
#   DURATION=10       seconds of each wrk and each pgbench run
#   CONCURRENCY="1 8" connections (wrk -t N -c N; pgbench -c N -j N)
#   ROUNDS=2          the whole grid is measured this many times
#   ENDPOINTS=...     a subset of the endpoint names below (default: all)
#   BUILD_DIR=build   the build whose server is measured; NO_BUILD=1 takes it as it is
#
# Runs in a private network namespace (port 3000 stays private). The seeded
# cluster is kept under build/bench-data/, keyed by the seed's sources and
# the intake's, so only the first run seeds (a few minutes).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${TOLVANE_BENCH_NETNS:-}" ]; then
  bash "$here/setup.sh"
  [ -n "${NO_BUILD:-}" ] || (cd "$here/../.." && bash scripts/build.sh >/dev/null)
  exec unshare -n env TOLVANE_BENCH_NETNS=1 bash "$0" "$@"
fi
ip link set lo up

source "$here/common.sh"
duration=${DURATION:-10}
concurrency=${CONCURRENCY:-"1 8"}
rounds=${ROUNDS:-2}

# name  path (RACE_EVENT and STATS_DRIVER are the seed's cases)
eval "$("$seed_bin" plan)"
all_endpoints=(
  "event_view /api/v4/event?id=$RACE_EVENT"
  "driver_stats /api/v2/driver?id=$STATS_DRIVER"
  "event_list /api/v2/events"
  "bests /api/v3/bests"
  "car_scores /api/v1/cars/scores"
  "tv_data /api/v2/tv_data"
)
endpoints=()
for e in "${all_endpoints[@]}"; do
  if [ -z "${ENDPOINTS:-}" ] || [[ " $ENDPOINTS " == *" ${e%% *} "* ]]; then endpoints+=("$e"); fi
done

work=$(mktemp -d /tmp/tolvane-api-bench.XXXXXX)
chmod 755 "$work"
proxy_pid=
cleanup() {
  server_stop
  [ -n "$proxy_pid" ] && { kill "$proxy_pid" 2>/dev/null; wait "$proxy_pid" 2>/dev/null || true; }
  cluster_stop "$work/data"
  rm -rf "$work"
}
trap cleanup EXIT

echo "load before: $(uptime)"

# --- the seeded cluster, from the cache or seeded now
key=$(cd "$root" && cat bench/api/seed.cpp bench/api/seed.sh \
        $(find db src/api/data_interface src/smartrace src/best_check -type f | sort) | sha256sum | cut -c1-16)
cache=$bench_data/api-$key
if [ ! -d "$cache" ]; then
  mkdir -p "$work/seed"
  chmod 755 "$work/seed"
  bash "$here/seed.sh" "$work/seed/data"
  rm -rf "$bench_data"/api-*
  mkdir -p "$bench_data"
  cp -a "$work/seed/data" "$cache.tmp"
  mv "$cache.tmp" "$cache"
  rm -rf "$work/seed"
fi
cp -a "$cache" "$work/data"
cluster_start "$work/data"

request() {  # PATH: the body of a GET, which must answer 200
  curl -sS --fail-with-body --max-time 30 "http://127.0.0.1:3000$1"
}

# --- round trips and statements of one request, through the counting proxy
proxy_port=6432
wire=$work/wire.jsonl
"$proxy_bin" "$proxy_port" 127.0.0.1 "$pg_port" "$wire" &
proxy_pid=$!
wait_port "$proxy_port" "$proxy_pid"
server_start "$proxy_port" "$work/server-counted.log"
"$seed_bin" current 127.0.0.1 3000

declare -A trips bytes
samples=10
for e in "${endpoints[@]}"; do
  name=${e%% *} path=${e#* }
  for _ in 1 2 3; do request "$path" >/dev/null; done  # statements prepared, connections open
  first=$(wc -l <"$wire")
  for ((i = 1; i < samples; i++)); do request "$path" >/dev/null; done
  last=$(wc -l <"$wire")
  bytes[$name]=$(request "$path" | wc -c)
  n=$(wire_round_trips "$wire" "$first")
  trips[$name]=$(awk -v n="$n" -v s="$samples" 'BEGIN { printf "%.1f", n / s }')

  # The last request's statements as a pgbench script.
  wire_pgbench_script "$wire" "$last" "$work/$name"
done
server_stop
kill "$proxy_pid"; wait "$proxy_pid" 2>/dev/null || true; proxy_pid=

if [ -n "${SHOW_STATEMENTS:-}" ]; then
  for e in "${endpoints[@]}"; do
    name=${e%% *}
    echo "--- $name: $(wc -l <"$work/$name.sql") statements"; cat "$work/$name.sql" "$work/$name.vars"
  done
fi

# --- throughput, server and pgbench side by side
server_start "$pg_port" "$work/server.log"
"$seed_bin" current 127.0.0.1 3000
ticks=$(getconf CLK_TCK)

# Warm-up: every pool connection opened and its statements prepared.
max_c=$(tr ' ' '\n' <<<"$concurrency" | sort -n | tail -1)
for e in "${endpoints[@]}"; do run_wrk "http://127.0.0.1:3000${e#* }" "$max_c" "$max_c" 1 >/dev/null; done

results=()
for ((round = 1; round <= rounds; round++)); do
  for e in "${endpoints[@]}"; do
    name=${e%% *} path=${e#* }
    for c in $concurrency; do
      before=$(cpu_ticks "$server_pid")
      measured=$(run_wrk "http://127.0.0.1:3000$path" "$c" "$c" "$duration")
      read -r requests rps <<<"$measured"
      after=$(cpu_ticks "$server_pid")
      tps=$(run_pgbench "$work/$name" "$c" "$duration")
      results+=("$(awk -v n="$name" -v c="$c" -v r="$round" -v rps="$rps" -v tps="$tps" -v rt="${trips[$name]}" \
                     -v cpu="$((after - before))" -v hz="$ticks" -v req="$requests" -v b="${bytes[$name]}" 'BEGIN {
        printf "%-13s %4d %5d %11.1f %11.1f %6.2f %7s %9.3f %9d", n, c, r, rps, tps, rps / tps, rt, cpu * 1000 / hz / req, b
      }')")
      echo "  ${results[-1]}" >&2
    done
  done
done
server_stop

echo
echo "load after: $(uptime)"
echo "$(nproc) processors; ${duration} s per run; one club database: 5 tracks, 40 drivers, 60 cars, 200 events, 100,000 laps"
echo
printf "%-13s %4s %5s %11s %11s %6s %7s %9s %9s\n" endpoint conc round "server r/s" "pgbench tps" ratio trips "cpu ms/r" "bytes"
printf "%s\n" "${results[@]}"
