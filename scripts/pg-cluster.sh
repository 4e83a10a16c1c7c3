#!/usr/bin/env bash
# A PostgreSQL 15 cluster on loopback, run by the postgres user (PostgreSQL refuses root).
#   pg-cluster.sh start DIR PORT PASSWORD   creates the cluster in DIR when new, starts it;
#                                           a cluster already running in DIR is left as it is.
#                                           Prints one line: where the cluster runs. A new
#                                           cluster needs a password: without one it is refused
#   pg-cluster.sh running DIR               succeeds when the cluster in DIR runs; prints its port
#   pg-cluster.sh stop DIR
# The cluster's superuser is "postgres", with password authentication on 127.0.0.1 and ::1.
# The cluster keeps PostgreSQL's durable defaults. Throw-away test clusters set
# TOLVANE_PG_FAST=1 to trade durability for speed (no fsync); never for data kept.
set -euo pipefail
cmd=${1:-} dir=${2:-}
if [ -z "$dir" ]; then
  echo "usage: $0 start DIR PORT PASSWORD | running DIR | stop DIR" >&2; exit 2
fi
# PostgreSQL works inside DIR: a relative path (the socket directory's) would be
# taken from there.
dir=$(realpath -m -- "$dir")
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

as_postgres() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
running() {
  [ -f "$dir/PG_VERSION" ] && as_postgres "$bin/pg_ctl" -D "$dir" status >/dev/null 2>&1
}
# The fourth line of postmaster.pid is the port the cluster listens on.
port_of_running() { sed -n 4p "$dir/postmaster.pid"; }

case "$cmd" in
  start)
    port=$3 password=${4:-}
    if running; then
      echo "PostgreSQL already running on 127.0.0.1:$(port_of_running) (data in $dir)"
      exit 0
    fi
    # The password is set once, when the cluster is made; an empty one (say, a
    # password file that does not exist yet) would lock every later client out.
    if [ ! -f "$dir/PG_VERSION" ] && [ -z "$password" ]; then
      echo "No cluster in $dir, and no password to make one with: run \"bash scripts/run.sh\" once (it makes the local cluster and its password file), or give a password" >&2
      exit 1
    fi
    mkdir -p "$dir"
    [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir"
    if [ ! -f "$dir/PG_VERSION" ]; then
      pwfile=$(mktemp); printf '%s\n' "$password" >"$pwfile"; chmod 644 "$pwfile"
      as_postgres "$bin/initdb" -D "$dir" -U postgres --pwfile="$pwfile" -A scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
      rm -f "$pwfile"
    fi
    options="-c listen_addresses='127.0.0.1,::1' -c port=$port -c unix_socket_directories='$dir' -c max_connections=300"
    if [ "${TOLVANE_PG_FAST:-0}" = 1 ]; then
      options+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    fi
    if ! as_postgres "$bin/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 -o "$options" start >/dev/null; then
      echo "PostgreSQL did not start in $dir; its log, $dir/server.log, ends:" >&2
      tail -n 5 "$dir/server.log" >&2 || true
      exit 1
    fi
    echo "PostgreSQL running on 127.0.0.1:$port (data in $dir)"
    ;;
  running)
    running || exit 1
    port_of_running
    ;;
  stop)
    as_postgres "$bin/pg_ctl" -D "$dir" -m fast -w stop >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start DIR PORT PASSWORD | running DIR | stop DIR" >&2; exit 2 ;;
esac
