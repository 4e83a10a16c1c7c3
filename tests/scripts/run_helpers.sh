# shellcheck shell=bash
# Helpers for the tests that start scripts/run.sh, sourced by them.
# Every run.sh started here, its server and every cluster under $tmp (in
# $tmp/*/pgdata or $tmp/*/.local/pgdata) are stopped when the test ends, also
# on failure.
#   root, build: the project and the build directory whose server run.sh uses
set -euo pipefail
tmp=$(mktemp -d /tmp/tolvane-run.XXXXXX)
chmod 755 "$tmp"
started_runs=()
cleanup() {
  local pid dir
  for pid in "${started_runs[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${started_runs[@]}"; do wait "$pid" 2>/dev/null || true; done
  for dir in "$tmp"/*/pgdata "$tmp"/*/.local/pgdata; do [ -d "$dir" ] && bash "$root/scripts/pg-cluster.sh" stop "$dir"; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# A free port below the kernel's ephemeral range, so no client socket holds it.
free_port() {
  local port=${1:-26600}
  while ! port_free "$port"; do port=$((port + 1)); done
  echo "$port"
}

# Starts run.sh in the background, in a process group of its own (as from a
# terminal, so Ctrl-C can be sent to the group). Sets run_pid.
#   start_run NAME DIR [VAR=VALUE...]: output in $tmp/NAME.out, working directory DIR
start_run() {
  local name=$1 dir=$2; shift 2
  set -m
  (cd "$dir" && exec env BUILD_DIR="$build" "$@" bash "$root/scripts/run.sh") >"$tmp/$name.out" 2>&1 &
  run_pid=$!
  set +m
  started_runs+=("$run_pid")
}

# Waits at most SECONDS for run.sh to end; sets run_status to its exit status.
wait_run() {  # PID SECONDS
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if ! kill -0 "$1" 2>/dev/null; then
      run_status=0
      wait "$1" || run_status=$?
      return
    fi
    sleep 0.1
  done
  fail "run.sh did not end within $2 s"
}

# Succeeds when the server on port 3000 answers with its API document.
serving() {
  local status
  exec 3<>/dev/tcp/127.0.0.1/3000 || return 1
  printf 'GET /api/openapi.json HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' >&3
  IFS= read -r -t 5 status <&3 || status=
  exec 3>&-
  [[ $status = "HTTP/1.1 200"* ]]
}

# Waits until the run NAME (pid PID) serves; fails when it ends first.
wait_serving() {  # NAME PID
  local i
  for ((i = 0; i < 1800; i++)); do
    kill -0 "$2" 2>/dev/null || fail "$1 ended before serving: $(cat "$tmp/$1.out")"
    serving 2>/dev/null && return
    sleep 0.1
  done
  fail "$1 does not serve after 180 s: $(cat "$tmp/$1.out")"
}

expect_output() {  # NAME TEXT: the run's output holds the line TEXT
  grep -qxF -- "$2" "$tmp/$1.out" || fail "$1: no line \"$2\" in: $(cat "$tmp/$1.out")"
}
# Waits at most 10 s for run.sh to print where the API viewer and document are;
# they must follow the server's "Listening on" line.
expect_addresses() {  # NAME
  local i listening viewer document
  for ((i = 0; i < 100; i++)); do
    grep -qxF "API document: http://localhost:3000/api/openapi.json" "$tmp/$1.out" && break
    sleep 0.1
  done
  listening=$(grep -nxF "Listening on [::]:3000" "$tmp/$1.out" | cut -d: -f1)
  viewer=$(grep -nxF "API viewer: http://localhost:3000/api/swagger-ui/" "$tmp/$1.out" | cut -d: -f1)
  document=$(grep -nxF "API document: http://localhost:3000/api/openapi.json" "$tmp/$1.out" | cut -d: -f1)
  [ -n "$listening" ] && [ -n "$viewer" ] && [ -n "$document" ] && [ "$listening" -lt "$viewer" ] &&
    [ "$viewer" -lt "$document" ] || fail "$1: no addresses after \"Listening on\" in: $(cat "$tmp/$1.out")"
}
expect_no_output() {  # NAME PATTERN
  if grep -qE -- "$2" "$tmp/$1.out"; then fail "$1: unexpected \"$2\" in: $(cat "$tmp/$1.out")"; fi
}
cluster_running() { bash "$root/scripts/pg-cluster.sh" running "$1" >/dev/null; }
