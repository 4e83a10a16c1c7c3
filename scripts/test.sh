#!/usr/bin/env bash
# Runs every test on a fresh machine: installs what is needed, builds the
# plain and the sanitizer (ASan + UBSan) variants (the latter against Boost
# 1.81, fetched into .deps/ once, where it can be had), starts a throw-away
# PostgreSQL cluster on loopback, runs CTest on both builds, stops the cluster.
#   SANITIZE=0 bash scripts/test.sh   skips the sanitizer build
#   bash scripts/test.sh -R Events    passes its arguments to CTest
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
TOLVANE_BOOST_DIR= bash scripts/build.sh
builds=("${BUILD_DIR:-build}")
if [ "${SANITIZE:-1}" = 1 ]; then
  # The sanitizer build is built against Debian's newer Boost (1.81), the plain
  # one against the system's (1.74), so that both are tested without a third
  # build. Without the newer one (offline, say) fetch-boost.sh says so in one
  # line, and the sanitizer build uses the system's Boost too.
  boost_dir=$(bash scripts/fetch-boost.sh) || boost_dir=
  SANITIZE=1 BUILD_DIR="${SANITIZE_BUILD_DIR:-build-asan}" TOLVANE_BOOST_DIR=$boost_dir bash scripts/build.sh
  builds+=("${SANITIZE_BUILD_DIR:-build-asan}")
fi

cluster=$(mktemp -d /tmp/tolvane-test-pg.XXXXXX)
chmod 755 "$cluster"
# A free port for the cluster (another cluster may already run on this machine).
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=${TEST_PGPORT:-55432}
while ! port_free "$port"; do port=$((port + 1)); done
export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres PGPASSWORD='test p@ss:w/rd'
unset PGDATABASE
export TOLVANE_TEST_PG_DIR=$cluster
# A throw-away cluster: no fsync (also for the clusters tests start themselves).
export TOLVANE_PG_FAST=1
bash scripts/pg-cluster.sh start "$cluster/data" "$PGPORT" "$PGPASSWORD"
trap 'bash scripts/pg-cluster.sh stop "$cluster/data"; rm -rf "$cluster"' EXIT

# Sanitizer findings end the process with a report. Leak reports are off: the
# server has no orderly shutdown, so sessions and coroutines still running when
# a test stops its runtime are never freed, and every such test would "leak".
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for build in "${builds[@]}"; do
  echo "== CTest in $build"
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
done
