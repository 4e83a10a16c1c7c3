#!/usr/bin/env bash
# A PostgreSQL 15 cluster on loopback, run by the postgres user (PostgreSQL refuses root).
#   pg-cluster.sh start DIR PORT PASSWORD   creates the cluster in DIR when new, starts it
#   pg-cluster.sh stop DIR
# The cluster's superuser is "postgres", with password authentication on 127.0.0.1 and ::1.
# The cluster keeps PostgreSQL's durable defaults. Throw-away test clusters set
# TOLVANE_PG_FAST=1 to trade durability for speed (no fsync); never for data kept.
set -euo pipefail
cmd=$1 dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

as_postgres() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
  start)
    port=$3 password=$4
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
    as_postgres "$bin/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 -o "$options" start >/dev/null
    ;;
  stop)
    as_postgres "$bin/pg_ctl" -D "$dir" -m fast -w stop >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start DIR PORT PASSWORD | stop DIR" >&2; exit 2 ;;
esac
