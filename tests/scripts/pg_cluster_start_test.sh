#!/usr/bin/env bash
# pg-cluster.sh start: a new cluster is made only with a password (an empty
# one, say from a password file that does not exist yet, would lock every
# client out); a start says in one line where the cluster runs; "running"
# prints only the port, which run.sh reads.
set -euo pipefail
script=$1
dir=$(mktemp -d /tmp/tolvane-cluster-start.XXXXXX)
chmod 755 "$dir"
trap 'bash "$script" stop "$dir/data"; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=26532
while ! port_free "$port"; do port=$((port + 1)); done

start() {  # PASSWORD: sets status; output in $dir/out and $dir/err
  status=0
  TOLVANE_PG_FAST=1 bash "$script" start "$dir/data" "$port" "$1" >"$dir/out" 2>"$dir/err" || status=$?
}
expect_lines() {  # FILE TEXT: FILE holds exactly TEXT
  [ "$(cat "$1")" = "$2" ] || fail "expected \"$2\" in $(basename "$1"), got: $(cat "$1")"
}

# No cluster and no password: refused with one line saying what to do, nothing made.
start ""
[ "$status" != 0 ] || fail "a cluster was started without a password"
[ "$(wc -l <"$dir/err")" = 1 ] || fail "not one line on standard error: $(cat "$dir/err")"
grep -q 'run "bash scripts/run.sh" once.*or give a password' "$dir/err" || fail "no hint: $(cat "$dir/err")"
[ ! -s "$dir/out" ] || fail "output beside the refusal: $(cat "$dir/out")"
[ ! -e "$dir/data/PG_VERSION" ] || fail "a cluster was made without a password"

# With a password: made and started, with one line saying where.
start 'pw 1'
[ "$status" = 0 ] || fail "start: $(cat "$dir/err")"
expect_lines "$dir/out" "PostgreSQL running on 127.0.0.1:$port (data in $dir/data)"
[ "$(bash "$script" running "$dir/data")" = "$port" ] || fail "running prints more than the port"
start 'pw 1'
[ "$status" = 0 ] || fail "start of a running cluster: $(cat "$dir/err")"
expect_lines "$dir/out" "PostgreSQL already running on 127.0.0.1:$port (data in $dir/data)"

# A cluster that exists keeps the password it was made with; none is needed to start it.
bash "$script" stop "$dir/data"
start ""
[ "$status" = 0 ] || fail "start of an existing cluster without a password: $(cat "$dir/err")"
[ "$(PGPASSWORD='pw 1' psql -X -h 127.0.0.1 -p "$port" -U postgres -d postgres -tAc 'SELECT 1')" = 1 ] ||
  fail "the cluster's password changed"
echo ok
