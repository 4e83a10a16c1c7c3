#!/usr/bin/env bash
# run.sh started below a directory whose .env names the database: the server
# uses that database (as the server itself finds the file), and no local cluster
# is started. A .env with a line that does not read stops run.sh at once.
root=$1 build=$2
. "$(dirname "$0")/run_helpers.sh"
: "${PGHOST:?needs the PG* variables of the test cluster}"
db=tolvane_run_dotenv_$$
psql -q -d postgres -c "DROP DATABASE IF EXISTS $db" -c "CREATE DATABASE $db"
drop_db() { psql -q -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" || true; }
trap 'cleanup; drop_db' EXIT

mkdir -p "$tmp/club/clone"
escaped=${PGPASSWORD//\\/\\\\}
cat >"$tmp/club/.env" <<ENV
# The club's database
PGHOST=$PGHOST
PGPORT=$PGPORT
PGUSER=$PGUSER
PGPASSWORD="${escaped//\"/\\\"}"
PGDATABASE=$db
ENV
unset PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE
port_free 3000 || fail "port 3000 is taken"

# The same file with a typo on its last line (also with the database in the
# environment): run.sh stops before it installs, builds or starts anything,
# with one line naming the file, the line and the reason, not the line's text.
mv "$tmp/club/.env" "$tmp/club/good.env"
{ cat "$tmp/club/good.env"; echo 'PGPASSWORD="s3cret typo'; } >"$tmp/club/.env"
for environment in "" PGHOST=127.0.0.1; do
  status=0
  (cd "$tmp/club/clone" && env BUILD_DIR="$build" TOLVANE_LOCAL_DIR="$tmp/local" ${environment:+"$environment"} bash "$root/scripts/run.sh") \
    >"$tmp/typo.out" 2>"$tmp/typo.err" || status=$?
  [ "$status" = 1 ] || fail "[$environment] run.sh went on beside a .env it cannot read (status $status)"
  [ "$(cat "$tmp/typo.err")" = "Not starting: $tmp/club/.env: line 7: no closing \" quote (the server would ignore \
the whole file). Mend that line, or remove the file to use the local database." ] || fail "[$environment] $(cat "$tmp/typo.err")"
  [ ! -s "$tmp/typo.out" ] || fail "[$environment] run.sh went on: $(cat "$tmp/typo.out")"
  [ ! -e "$tmp/local" ] || fail "[$environment] run.sh made a local cluster beside a .env it cannot read"
done
mv "$tmp/club/good.env" "$tmp/club/.env"

# An empty database: the server makes its schema there and stops for want of a track.
start_run empty "$tmp/club/clone" TOLVANE_LOCAL_DIR="$tmp/local"
wait_run "$run_pid" 120
[ "$run_status" = 101 ] || fail "empty: $(cat "$tmp/empty.out")"
grep -q "Cannot proceed without at least one track!" "$tmp/empty.out" || fail "empty: $(cat "$tmp/empty.out")"
[ ! -e "$tmp/local" ] || fail "run.sh made a local cluster beside a configured database"

# With a track it serves from that database.
. "$tmp/club/.env"
export PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE
psql -q -c "INSERT INTO tracks (id, name, sectors) VALUES (7, 'Club track', 3)"
unset PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE
start_run club "$tmp/club/clone" TOLVANE_LOCAL_DIR="$tmp/local"
wait_serving club "$run_pid"
grep -q "^Database connection string: postgres://.*/$db\$" "$tmp/club.out" || fail "another database: $(cat "$tmp/club.out")"
expect_addresses club
kill -TERM "$run_pid"
wait_run "$run_pid" 60
[ ! -e "$tmp/local" ] || fail "run.sh made a local cluster beside a configured database"
echo ok
