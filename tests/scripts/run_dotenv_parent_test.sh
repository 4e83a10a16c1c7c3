#!/usr/bin/env bash
# run.sh started below a directory whose .env names the database: the server
# uses that database (as the server itself finds the file), and no local cluster
# is started.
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
kill -TERM "$run_pid"
wait_run "$run_pid" 60
[ ! -e "$tmp/local" ] || fail "run.sh made a local cluster beside a configured database"
echo ok
