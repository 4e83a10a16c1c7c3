#!/usr/bin/env bash
# Builds the server and runs it on port 3000, in the working directory it is
# started from. Safe to run again and again, also after Ctrl-C or a failed start.
#
# With PG* variables configured (scripts/db-configured.sh: in the environment or
# a .env file, by the server's own rule) the server uses that database as it is.
# Without them, a local PostgreSQL cluster is kept in .local/ of the project
# ($TOLVANE_LOCAL_DIR elsewhere) on loopback, port $LOCAL_PGPORT (54329). One
# already running there is used as it is and left running; otherwise this
# script starts it and stops it again when the server stops (Ctrl-C, SIGTERM,
# a failed start). On first use it places one example track there, since the
# server needs at least one track to start.
#
# A .env file with a line that does not read stops it at once: the server would
# ignore the whole file and run on another database than the one it names.
# Once the server listens, it prints the addresses of the API viewer and document.
set -euo pipefail
root=$(cd -P "$(dirname "$0")/.." && pwd)
configured=0
problem=$(bash "$root/scripts/db-configured.sh") || configured=$?
if [ "$configured" = 2 ]; then
  echo "Not starting: $problem (the server would ignore the whole file). Mend that line, or remove the file to use the local database." >&2
  exit 1
fi
bash "$root/scripts/install-deps.sh" --server
bash "$root/scripts/build.sh" --server
build_dir=${BUILD_DIR:-build}
[[ $build_dir = /* ]] || build_dir=$root/$build_dir
server=$build_dir/src/tolvane_backend

# Once process PID listens on port 3000, prints where the API viewer and the
# API document are; says nothing when it ends first. The server's own output is
# left alone: this looks for its listening socket (in /proc: the port's socket
# in state LISTEN among the descriptors of PID).
announce_when_listening() {  # PID
  local inode
  while kill -0 "$1" 2>/dev/null; do
    for inode in $(cat /proc/net/tcp6 /proc/net/tcp 2>/dev/null | awk '$2 ~ /:0BB8$/ && $4 == "0A" { print $10 }'); do
      if find "/proc/$1/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q .; then
        echo "API viewer: http://localhost:3000/api/swagger-ui/"
        echo "API document: http://localhost:3000/api/openapi.json"
        return
      fi
    done
    sleep 0.2
  done
}

if [ "$configured" = 0 ]; then
  # Detached, so that the server it becomes need not reap it.
  (announce_when_listening $$ &)
  exec "$server"
fi

local_dir=${TOLVANE_LOCAL_DIR:-$root/.local}
mkdir -p "$local_dir"
local_dir=$(cd -P "$local_dir" && pwd)
chmod 755 "$local_dir"
data=$local_dir/pgdata
[ -f "$local_dir/pgpassword" ] || { head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$local_dir/pgpassword"; chmod 600 "$local_dir/pgpassword"; }
export PGHOST=127.0.0.1 PGUSER=postgres PGDATABASE=tolvane
PGPASSWORD=$(cat "$local_dir/pgpassword"); export PGPASSWORD

started=0
stop_cluster() {
  if [ "$started" = 1 ]; then
    bash "$root/scripts/pg-cluster.sh" stop "$data"
    echo "Stopped the local PostgreSQL cluster (data in $data)"
  fi
}
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if PGPORT=$(bash "$root/scripts/pg-cluster.sh" running "$data"); then
  echo "Using the local PostgreSQL already running on $PGHOST:$PGPORT (data in $data); it is left running"
else
  PGPORT=${LOCAL_PGPORT:-54329}
  started=1
  bash "$root/scripts/pg-cluster.sh" start "$data" "$PGPORT" "$PGPASSWORD" >/dev/null
  echo "Local PostgreSQL running on $PGHOST:$PGPORT (data in $data)"
fi
export PGPORT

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

# The server runs as a child so that the cluster can be stopped after it. A
# background child ignores SIGINT: Ctrl-C and SIGTERM reach it as SIGTERM.
server_pid=
trap '[ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || exit 130' INT
trap '[ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || exit 143' TERM
"$server" &
server_pid=$!
announce_when_listening "$server_pid" &
while :; do
  status=0
  wait "$server_pid" || status=$?
  kill -0 "$server_pid" 2>/dev/null || break
done
exit "$status"
