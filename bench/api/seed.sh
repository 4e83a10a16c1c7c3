#!/usr/bin/env bash
# Builds the benchmark's seeded cluster in DIR (a new directory): schema from
# a first start of the server, track 1 and the seasons by SQL (the intake
# does not post seasons), then every event and lap posted through the intake
# over HTTP by api_seed. Checks the counts, analyzes, stops the cluster.
# Runs inside a private network namespace (see run.sh).
#   seed.sh DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
dir=$1
logs=$(dirname "$dir")

cluster_start "$dir"
trap 'server_stop; cluster_stop "$dir"' EXIT
psql_bench -d postgres -c "CREATE DATABASE $PGDATABASE"

# The first start creates the schema, then stops: there is no track yet.
status=0
(cd "$logs" && PGPORT=$pg_port "$server_bin") >"$logs/schema.log" 2>&1 || status=$?
if ! grep -q "Cannot proceed without at least one track!" "$logs/schema.log"; then
  echo "seed: the schema start ended with status $status:" >&2
  cat "$logs/schema.log" >&2
  exit 1
fi
"$seed_bin" sql | psql_bench

server_start "$pg_port" "$logs/seed-server.log"
echo "seed: posting the club's events and laps through the intake (a few minutes)"
start=$SECONDS
"$seed_bin" post 127.0.0.1 3000
echo "seed: posted in $((SECONDS - start)) s"
server_stop
if grep -q "ERROR\|WARNING" "$logs/seed-server.log"; then
  echo "seed: the server reported problems:" >&2
  grep "ERROR\|WARNING" "$logs/seed-server.log" | head -20 >&2
  exit 1
fi

# What the benchmark relies on.
eval "$("$seed_bin" plan)"
counts=$(psql_bench -At -F' ' -c "
  SELECT (SELECT count(*) FROM tracks), (SELECT count(*) FROM drivers), (SELECT count(*) FROM cars),
         (SELECT count(*) FROM events), (SELECT count(*) FROM seasons), (SELECT count(*) FROM laps),
         (SELECT cardinality(driver_ids) FROM events WHERE id = $RACE_EVENT),
         (SELECT count(*) FROM laps WHERE event_id = $RACE_EVENT),
         (SELECT count(*) FROM laps WHERE driver_id = $STATS_DRIVER),
         (SELECT count(DISTINCT car) FROM driver_car WHERE driver = $STATS_DRIVER),
         (SELECT count(DISTINCT e.season_id) FROM laps l JOIN events e ON e.id = l.event_id
           WHERE l.driver_id = $STATS_DRIVER),
         (SELECT count(*) FROM best_records)")
read -r tracks drivers cars events seasons laps race_drivers race_laps driver_laps driver_cars driver_seasons bests <<<"$counts"
echo "seed: $tracks tracks, $drivers drivers, $cars cars, $events events, $seasons seasons, $laps laps, $bests best records;" \
  "race $RACE_EVENT: $race_drivers drivers, $race_laps laps; driver $STATS_DRIVER: $driver_laps laps, $driver_cars cars, $driver_seasons seasons"
expected="5 40 60 $EVENTS 3 $LAPS 16 $RACE_LAPS $STATS_DRIVER_LAPS 5 3"
if [ "$tracks $drivers $cars $events $seasons $laps $race_drivers $race_laps $driver_laps $driver_cars $driver_seasons" != "$expected" ]; then
  echo "seed: expected $expected" >&2
  exit 1
fi
psql_bench -c "VACUUM ANALYZE" -c "CHECKPOINT"
