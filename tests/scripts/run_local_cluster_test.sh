#!/usr/bin/env bash
# run.sh with no database configured, on a local cluster of its own: it can be
# run again and again. A cluster it started is stopped when the server stops
# (Ctrl-C, SIGTERM, a failed start), with one line saying so; a cluster that
# was already running is used as it is and left running.
root=$1 build=$2
. "$(dirname "$0")/run_helpers.sh"
stopped_line() { echo "Stopped the local PostgreSQL cluster (data in $tmp/$1/pgdata)"; }
unset PGHOST PGUSER PGPASSWORD PGPORT PGDATABASE
mkdir -p "$tmp/work"
port_a=$(free_port 26600)
port_b=$(free_port $((port_a + 1)))
port_free 3000 || fail "port 3000 is taken"

# A fresh local directory: the cluster is created, an example track placed, and the server serves.
start_run first "$tmp/work" TOLVANE_LOCAL_DIR="$tmp/a" LOCAL_PGPORT="$port_a"
first=$run_pid
wait_serving first "$first"
expect_output first "Local PostgreSQL running on 127.0.0.1:$port_a (data in $tmp/a/pgdata)"
expect_addresses first

# While it serves: a second run on the same directory uses the running cluster,
# fails to bind port 3000, names the address, and leaves the cluster running.
start_run taken "$tmp/work" TOLVANE_LOCAL_DIR="$tmp/a" LOCAL_PGPORT="$port_b"
wait_run "$run_pid" 120
[ "$run_status" = 101 ] || fail "a failed start does not end with the server's status: $(cat "$tmp/taken.out")"
expect_output taken "Using the local PostgreSQL already running on 127.0.0.1:$port_a (data in $tmp/a/pgdata); it is left running"
grep -q "Cannot listen on \[::\]:3000: " "$tmp/taken.out" || fail "the bind failure does not name the address: $(cat "$tmp/taken.out")"
expect_no_output taken "Stopped"
expect_no_output taken "API viewer"
cluster_running "$tmp/a/pgdata" || fail "the cluster of the first run was stopped by the second"

# A run with a cluster of its own whose server cannot start stops that cluster.
start_run own "$tmp/work" TOLVANE_LOCAL_DIR="$tmp/b" LOCAL_PGPORT="$port_b"
wait_run "$run_pid" 120
[ "$run_status" = 101 ] || fail "own: $(cat "$tmp/own.out")"
expect_output own "$(stopped_line b)"
! cluster_running "$tmp/b/pgdata" || fail "a failed start leaves its cluster running"

# Ctrl-C (SIGINT to the terminal's process group) stops the server and the cluster.
kill -INT -- "-$first"
wait_run "$first" 60
expect_output first "$(stopped_line a)"
! cluster_running "$tmp/a/pgdata" || fail "Ctrl-C leaves the cluster running"
port_free 3000 || fail "Ctrl-C leaves the server running"

# ... and run.sh starts again, on the data of the first run; SIGTERM to it alone stops both.
start_run again "$tmp/work" TOLVANE_LOCAL_DIR="$tmp/a" LOCAL_PGPORT="$port_a"
wait_serving again "$run_pid"
expect_no_output again "Placed an example track"
kill -TERM "$run_pid"
wait_run "$run_pid" 60
expect_output again "$(stopped_line a)"
! cluster_running "$tmp/a/pgdata" || fail "SIGTERM leaves the cluster running"
port_free 3000 || fail "SIGTERM leaves the server running"

# A cluster started beforehand (here by a relative path) is used and left running.
(cd "$tmp" && bash "$root/scripts/pg-cluster.sh" start a/pgdata "$port_b" "$(cat a/pgpassword)")
start_run before "$tmp/work" TOLVANE_LOCAL_DIR="$tmp/a" LOCAL_PGPORT="$port_a"
wait_serving before "$run_pid"
kill -INT -- "-$run_pid"
wait_run "$run_pid" 60
expect_output before "Using the local PostgreSQL already running on 127.0.0.1:$port_b (data in $tmp/a/pgdata); it is left running"
expect_no_output before "Stopped"
cluster_running "$tmp/a/pgdata" || fail "run.sh stopped a cluster it did not start"
echo ok
