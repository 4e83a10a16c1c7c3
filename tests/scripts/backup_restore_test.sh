#!/usr/bin/env bash
# Backing up and restoring the local database with the README's own commands,
# as a club does: a race is posted to the server run.sh runs in one clone and
# backed up; the backup is restored into the database of another clone, where
# run.sh has made its database and served a race of its own, and into a new
# clone where run.sh has never run; each time every table and sequence must
# come back exactly. A restore while the server runs must end with an error.
# After the restore steps run.sh serves the restored database, and its Ctrl-C
# stops server and cluster, as always. There the README's example messages
# (curl) are posted: each is answered 200 and the lap is stored.
#
# The README's commands are run as they stand, from the clone's directory,
# with two changes only: the port of this test's cluster for 54329, and the
# date of this test's backup for the README's example date. The restore's
# commands are run in the order the README gives them.
# Each clone here is a directory with the project's scripts/ and its .local/.
root=$1 build=$2
. "$(dirname "$0")/run_helpers.sh"
unset PGHOST PGUSER PGPASSWORD PGPORT PGDATABASE
port=$(free_port 26700)
port_free 3000 || fail "port 3000 is taken"

# The README's command lines (code, indented, also within a numbered step),
# without their indentation: the distinct ones holding TEXT.
code_lines() { sed -nE 's/^ {4,}([^ ])/\1/p'; }
readme_line() { { code_lines <"$root/README.md" | grep -F -- "$1" || :; } | sort -u; }
# The command that starts the local cluster alone, in code or inline.
start_alone=$({ readme_line 'pg-cluster.sh start '
                grep -o '`bash scripts/pg-cluster.sh start [^`]*`' "$root/README.md" | tr -d '`' || :; } | sort -u)
backup=$(readme_line 'pg_dump ')
restore=$(readme_line 'pg_restore ')
connect=$(grep -o '`PGPASSWORD=$(cat .local/pgpassword) psql [^`]*`' "$root/README.md" | tr -d '`')
rename=$(readme_line 'UPDATE tracks SET name')
for command in start_alone backup restore connect rename; do
  [ "$(grep -c . <<<"${!command}")" = 1 ] || fail "not one $command command in the README: ${!command}"
done
# The restore's steps: the command lines of its paragraph, in order. Where
# they do not start the cluster, the text refers to the command given before.
mapfile -t restore_steps < <(sed -n '/^\*\*Restoring\*\*/,/^\*\*/p' "$root/README.md" | code_lines)
a_step() { printf '%s\n' "${restore_steps[@]}" | grep -xF -- "$1" >/dev/null; }
a_step "$restore" || fail "the restore is not among the restore steps: $(printf '%s\n' "${restore_steps[@]}")"
a_step "$start_alone" || restore_steps=("$start_alone" "${restore_steps[@]}")
# The example messages: the body of every curl in the README, in order.
mapfile -t examples < <(grep -oE "^ +-d '[^']*'" "$root/README.md" | sed -E "s/^ +-d '//; s/'\$//")
for kind in util.set_active_track event.start ui.lap_update; do
  [ "$(printf '%s\n' "${examples[@]}" | grep -cF "\"event_type\": \"$kind\"")" = 1 ] ||
    fail "not one $kind example in the README: $(printf '%s\n' "${examples[@]}")"
done
[[ $restore =~ [0-9]{4}-[0-9]{2}-[0-9]{2} ]] || fail "no example date in the README's restore: $restore"
example_date=${BASH_REMATCH[0]}
backup_date=

clone() { mkdir -p "$tmp/$1" && ln -s "$root/scripts" "$tmp/$1/scripts"; }
# Runs a README command in CLONE; its standard error in $tmp/CLONE.err.
readme() {  # CLONE COMMAND [STDIN]
  local command=${2//54329/$port}
  command=${command//$example_date/$backup_date}
  (cd "$tmp/$1" && bash -c "$command") <<<"${3:-}" 2>"$tmp/$1.err"
}
run_in() { start_run "$1" "$tmp/$1" TOLVANE_LOCAL_DIR="$tmp/$1/.local" LOCAL_PGPORT="$port"; }
ctrl_c() {  # NAME PID: Ctrl-C to the run, which stops its server and cluster
  kill -INT -- "-$2"
  wait_run "$2" 60
  expect_output "$1" "Stopped the local PostgreSQL cluster (data in $tmp/$1/.local/pgdata)"
}
db() {  # CLONE psql-arguments: on the clone's local database
  PGPASSWORD=$(cat "$tmp/$1/.local/pgpassword") psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" \
    -U postgres -d tolvane "${@:2}"
}
# Every table with its number of rows, then every row of every table and every
# sequence's value, in a stable order.
counts() {
  db "$1" -F ' ' -c "SELECT tablename, (xpath('/row/n/text()', query_to_xml(format('SELECT count(*) AS n FROM %I', tablename),
                     false, true, '')))[1]::text FROM pg_tables WHERE schemaname = 'public' ORDER BY 1"
}
contents() {
  counts "$1"
  db "$1" <<'SQL'
SELECT format('SELECT %L, x::text FROM %I x ORDER BY 2', tablename, tablename)
FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename \gexec
SELECT sequencename, last_value FROM pg_sequences WHERE schemaname = 'public' ORDER BY 1;
SQL
}

# One race message, posted as the race-management application posts it.
post() {  # JSON
  local status
  exec 3<>/dev/tcp/127.0.0.1/3000
  printf 'POST /api/v2/events HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
    "${#1}" "$1" >&3
  IFS= read -r -t 10 status <&3 || status=
  exec 3>&-
  [[ $status = "HTTP/1.1 200"* ]] || fail "posting $1: $status"
}
lap() {  # TIME DRIVER LAP LAPTIME
  local sector=$(($4 / 3))
  post "{\"time\":$1,\"event_type\":\"ui.lap_update\",\"event_data\":{\"controller_id\":$2,
    \"driver_data\":{\"id\":$2,\"name\":\"Driver $2\"},\"car_data\":{\"id\":$((10 * $2)),\"name\":\"Car $2\",\"speed\":8},
    \"lap\":$3,\"laptime_raw\":$4,\"sector_1_raw\":$sector,\"sector_2_raw\":$sector,\"sector_3_raw\":$(($4 - 2 * sector))}}"
}
race() {  # EVENT TRACK: an evening's race from its start (EVENT, in ms since 1970) on track TRACK
  local t=$1 driver n
  post "{\"time\":$t,\"event_type\":\"event.start\",\"event_data\":{\"type\":\"race\",\"event_id\":$1,
    \"track\":{\"id\":$2,\"name\":\"Track $2\"}}}"
  post "{\"time\":$((t += 1000)),\"event_type\":\"event.change_status\",
    \"event_data\":{\"old\":\"starting\",\"new\":\"running\",\"event_id\":$1}}"
  for n in 1 2 3; do
    for driver in 1 2; do lap $((t += 4000)) "$driver" "$n" $((9000 - 100 * n + 37 * driver)); done
  done
  post "{\"time\":$((t += 1000)),\"event_type\":\"event.change_status\",
    \"event_data\":{\"old\":\"running\",\"new\":\"suspended\",\"event_id\":$1}}"
}

# A: the club's machine. Its example track renamed as the README says (a track
# message for it keeps the new name), a season, a race; then the backup.
clone a
run_in a
pid_a=$run_pid
wait_serving a "$pid_a"
readme a "$connect" "$rename" >/dev/null || fail "renaming the example track: $(cat "$tmp/a.err")"
post '{"time":1767225600000,"event_type":"util.set_active_track","event_data":{"id":1,"name":"Example track"}}'
[ "$(db a -c 'SELECT name FROM tracks WHERE id = 1')" = "Club track" ] || fail "the example track is not renamed"
db a -c "INSERT INTO seasons (title, start_date, end_date) VALUES ('Season 2026', 1767222000000, NULL)"
race 1767265200000 1
# Every table holds rows, so that the comparison below misses none.
counts a >"$tmp/a.counts"
echo "rows per table: $(tr '\n' ' ' <"$tmp/a.counts")"
[ "$(wc -l <"$tmp/a.counts")" -ge 10 ] || fail "fewer tables than expected: $(cat "$tmp/a.counts")"
if grep -E ' 0$' "$tmp/a.counts"; then fail "a table without rows after the race"; fi
readme a "$backup" || fail "backup: $(cat "$tmp/a.err")"
backup_date=$(date +%F)
[ -s "$tmp/tolvane-$backup_date.dump" ] || fail "no backup beside the clone: $(ls "$tmp")"
contents a >"$tmp/a.contents"
ctrl_c a "$pid_a"
same_as_a() {  # CLONE
  contents "$1" >"$tmp/$1.contents"
  diff "$tmp/a.contents" "$tmp/$1.contents" >&2 || fail "$1: the restored database differs from the backed-up one"
}
# The restore's steps after the server's stop, from the clone's directory; the
# restored database must equal the backed-up one.
restore_in() {  # CLONE
  local step
  for step in "${restore_steps[@]}"; do
    readme "$1" "$step" >/dev/null || fail "$1: $step: $(cat "$tmp/$1.err")"
    if [ "$step" = "$restore" ]; then
      [ ! -s "$tmp/$1.err" ] || fail "$1: the restore printed: $(cat "$tmp/$1.err")"
      same_as_a "$1"
    fi
  done
}
# Then, as the README's last step, run.sh serves the restored database; its
# Ctrl-C stops the server and the cluster, as after any run.
serve_restored() {  # CLONE
  start_run "$1-again" "$tmp/$1" TOLVANE_LOCAL_DIR="$tmp/$1/.local" LOCAL_PGPORT="$port"
  again_pid=$run_pid
  wait_serving "$1-again" "$again_pid"
  expect_no_output "$1-again" "Placed an example track"
}
stop_restored() {  # CLONE
  kill -INT -- "-$again_pid"
  wait_run "$again_pid" 60
  if cluster_running "$tmp/$1/.local/pgdata"; then
    fail "$1: after the restore steps, Ctrl-C of run.sh leaves the cluster running: $(cat "$tmp/$1-again.out")"
  fi
  expect_output "$1-again" "Stopped the local PostgreSQL cluster (data in $tmp/$1/.local/pgdata)"
}

# B: a machine where run.sh has made its database and served a race of its own.
clone b
run_in b
pid_b=$run_pid
wait_serving b "$pid_b"
race 1767351600000 2
readme b "$restore" && fail "a restore while the server runs ends without an error"
[ "$(db b -c 'SELECT count(*) FROM laps')" = 6 ] || fail "b: a failed restore changed the database"
ctrl_c b "$pid_b"
restore_in b
serve_restored b
stop_restored b

# C: a new machine. Starting the cluster alone needs the cluster run.sh makes;
# run once, run.sh makes it (with its example database), then the restore.
clone c
readme c "$start_alone" >"$tmp/c.out" && fail "c: the cluster started without a password"
grep -q 'run "bash scripts/run.sh" once' "$tmp/c.err" || fail "c: no hint: $(cat "$tmp/c.err")"
[ ! -e "$tmp/c/.local/pgdata/PG_VERSION" ] || fail "c: a cluster was made without a password"
run_in c
wait_serving c "$run_pid"
expect_output c 'Placed an example track (id 1, "Example track") in the fresh local database'
ctrl_c c "$run_pid"
restore_in c
serve_restored c
# The README's example messages are taken: the lap is stored in the event the
# example started, with the example's figures.
for body in "${examples[@]}"; do post "$body"; done
start_example=$(printf '%s\n' "${examples[@]}" | grep -F '"event_type": "event.start"')
lap_example=$(printf '%s\n' "${examples[@]}" | grep -F '"event_type": "ui.lap_update"')
stored=$(db c -v start="$start_example" -v lap="$lap_example" <<'SQL'
SELECT count(*) FROM laps, (SELECT :'lap'::json->'event_data' AS l) AS example
WHERE event_id = (:'start'::json->'event_data'->>'event_id')::bigint AND lap = (l->>'lap')::smallint
  AND driver_id = (l->'driver_data'->>'id')::smallint AND total_time = (l->>'laptime_raw')::int
  AND sector_times = ARRAY[(l->>'sector_1_raw')::int, (l->>'sector_2_raw')::int, (l->>'sector_3_raw')::int]
SQL
)
[ "$stored" = 1 ] || fail "the README's example lap is not stored: $(db c -c 'SELECT * FROM laps') $(cat "$tmp/c-again.out")"
stop_restored c
echo ok
