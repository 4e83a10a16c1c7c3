#!/usr/bin/env bash
# The newer Boost of the sanitizer build, as the test script fetches it
# (scripts/fetch-boost.sh) and hands it to scripts/build.sh. Offline, or when
# the download does not end in time, it says so in one line and the build
# directory is configured with the system's Boost; once fetched it is used
# without another download, and the same build directory follows each choice;
# an unpack stopped half-way is never taken for a complete one.
# apt-get is a stand-in serving a small package laid out like Debian's (its
# CMake files are the system Boost's, renamed 1.81.0); dpkg and the
# configuration are real, the build a no-op.
set -euo pipefail
root=$1
tmp=$(mktemp -d /tmp/tolvane-fetch-boost.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
deps=$tmp/deps build=$tmp/build-asan
mkdir -p "$tmp/bin" "$tmp/temp"

# The package: the system Boost's CMake files as 1.81.0, and a version header.
system_config=$(compgen -G "/usr/lib/*/cmake/Boost-*/BoostConfig.cmake" | head -n 1) || fail "no system Boost"
system_version=$(basename "$(dirname "$system_config")"); system_version=${system_version#Boost-}
cmake_dir=$(dirname "$(dirname "$system_config")")
tree=$tmp/tree
mkdir -p "$tree/DEBIAN" "$tree$cmake_dir" "$tree/usr/include/boost"
printf 'Package: libboost1.81-dev\nVersion: 1.81.0-5\nArchitecture: all\nMaintainer: test <test@localhost>\nDescription: test\n' \
  >"$tree/DEBIAN/control"
for dir in Boost boost_headers; do
  cp -r "$cmake_dir/$dir-$system_version" "$tree$cmake_dir/$dir-1.81.0"
done
sed -i "s/$system_version/1.81.0/g" "$tree$cmake_dir"/*-1.81.0/*.cmake
printf '#define BOOST_VERSION 108100\n#define BOOST_LIB_VERSION "1_81"\n' >"$tree/usr/include/boost/version.hpp"
echo '#pragma once' >"$tree/usr/include/boost/config.hpp"
dpkg-deb -Zgzip --root-owner-group --build "$tree" "$tmp/package.deb" >/dev/null

# apt-get download: as apt does it, by the mode in $tmp/apt-mode; every call
# is recorded in $tmp/apt-calls.
cat >"$tmp/bin/apt-get" <<STUB
#!/bin/bash
echo "\$*" >>"$tmp/apt-calls"
case \$(cat "$tmp/apt-mode") in
  ok) cp "$tmp/package.deb" libboost1.81-dev_1.81.0-5_all.deb
      echo "Get:1 http://deb.debian.org/debian bookworm/main libboost1.81-dev 1.81.0-5" ;;
  offline) echo "Err:1 http://deb.debian.org/debian bookworm/main libboost1.81-dev 1.81.0-5"
           echo "  Temporary failure resolving 'deb.debian.org'"
           echo "E: Failed to fetch http://deb.debian.org/debian/pool/main/b/boost1.81/libboost1.81-dev_1.81.0-5_all.deb  Temporary failure resolving 'deb.debian.org'" >&2
           exit 100 ;;
  stalled) exec sleep 600 ;;
esac
STUB
# dpkg: the real one, except in "stopped" mode: its unpack stops half-way
# (one header not yet there, the CMake files and the version header already)
# and waits to be stopped, after $tmp/unpacking.
cat >"$tmp/bin/dpkg" <<STUB
#!/bin/bash
if [ "\$1" = -x ] && [ "\$(cat "$tmp/dpkg-mode")" = stopped ]; then
  /usr/bin/dpkg -x "\$2" "\$3"
  rm "\$3/usr/include/boost/config.hpp"
  touch "$tmp/unpacking"
  exec sleep 600
fi
exec /usr/bin/dpkg "\$@"
STUB
# The configuration is real, the build a no-op.
real_cmake=$(command -v cmake)
cat >"$tmp/bin/cmake" <<STUB
#!/bin/bash
[ "\$1" = --build ] && exit 0
exec "$real_cmake" "\$@"
STUB
chmod +x "$tmp/bin"/*
echo real >"$tmp/dpkg-mode"
export PATH=$tmp/bin:$PATH TOLVANE_DEPS_DIR=$deps TMPDIR=$tmp/temp

fetch() {  # sets status; output in $tmp/out and $tmp/err
  status=0
  bash "$root/scripts/fetch-boost.sh" >"$tmp/out" 2>"$tmp/err" || status=$?
}
apt_calls() { [ -f "$tmp/apt-calls" ] && wc -l <"$tmp/apt-calls" || echo 0; }
# The sanitizer build's configuration, by build.sh, with the Boost fetch() gave (or none).
configure() {
  SANITIZE=1 BUILD_DIR=$build TOLVANE_BOOST_DIR=$(cat "$tmp/out") bash "$root/scripts/build.sh" >"$tmp/build.out" 2>&1 ||
    fail "build.sh: $(cat "$tmp/build.out")"
}
# Which Boost the compiler is given: the fetched one's headers, or none (the system's).
expect_boost() {  # fetched|system
  local fetched=$deps/libboost1.81-dev/usr/include cached
  cached=$(sed -n 's/^Boost_INCLUDE_DIR:PATH=//p' "$build/CMakeCache.txt")
  if [ "$1" = fetched ]; then
    grep -qF -- "-isystem $fetched " "$build/compile_commands.json" || fail "the fetched Boost's headers are not used"
    [ "$cached" = "$fetched" ] || fail "cached Boost headers: $cached"
    grep -qxF "$build: Boost 1.81 (headers in $fetched)" "$tmp/build.out" || fail "no Boost line: $(cat "$tmp/build.out")"
  else
    if grep -qF -- "$deps" "$build/compile_commands.json"; then fail "the fetched Boost is still used"; fi
    [[ $cached != "$deps"* ]] || fail "cached Boost headers: $cached"
    grep -qxF "$build: Boost ${system_version%.*} (headers in $cached)" "$tmp/build.out" ||
      fail "no Boost line: $(cat "$tmp/build.out")"
  fi
}
expect_one_line() {  # FILE PATTERN
  [ "$(wc -l <"$1")" = 1 ] && grep -qE -- "$2" "$1" || fail "expected one line like \"$2\", got: $(cat "$1")"
}

# Offline on a fresh clone: one line saying so and why; the system's Boost.
echo offline >"$tmp/apt-mode"
fetch
[ "$status" = 1 ] && [ ! -s "$tmp/out" ] || fail "offline: status $status, output $(cat "$tmp/out")"
expect_one_line "$tmp/err" "^libboost1.81-dev not available \(.*Temporary failure resolving 'deb.debian.org'.*\).*system's Boost$"
configure
expect_boost system

# A download that does not end: given up at the deadline, with one line.
echo stalled >"$tmp/apt-mode"
start=$SECONDS
TOLVANE_FETCH_TIMEOUT=1 fetch
[ $((SECONDS - start)) -lt 15 ] || fail "the download was waited for $((SECONDS - start)) s"
[ "$status" = 1 ] && [ ! -s "$tmp/out" ] || fail "stalled: status $status, output $(cat "$tmp/out")"
expect_one_line "$tmp/err" "^libboost1.81-dev not available \(.*within 1 s\)"

# Online: fetched once; the same build directory switches to it.
echo ok >"$tmp/apt-mode"
calls=$(apt_calls)
fetch
[ "$status" = 0 ] || fail "fetch: $(cat "$tmp/err")"
[ "$(apt_calls)" = $((calls + 1)) ] || fail "apt-get was called $(($(apt_calls) - calls)) times"
[ "$(cat "$tmp/out")" = "$deps/libboost1.81-dev$cmake_dir/Boost-1.81.0" ] || fail "printed: $(cat "$tmp/out")"
configure
expect_boost fetched

# Later runs, also offline, use what was unpacked, silently and without apt.
echo offline >"$tmp/apt-mode"
calls=$(apt_calls)
fetch
[ "$status" = 0 ] && [ ! -s "$tmp/err" ] || fail "second fetch: status $status: $(cat "$tmp/err")"
[ "$(apt_calls)" = "$calls" ] || fail "apt-get was called again"
configure
expect_boost fetched
# Without it (as on another clone offline), the same directory goes back to the system's.
: >"$tmp/out"
configure
expect_boost system

# An unpack stopped half-way, by Ctrl-C or by kill -9 (no clean-up at all), is
# not taken for a complete one: the next run removes it and fetches again.
for signal in INT KILL; do
  rm -rf "$deps" "$tmp/unpacking"
  echo ok >"$tmp/apt-mode"
  echo stopped >"$tmp/dpkg-mode"
  set -m
  bash "$root/scripts/fetch-boost.sh" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  set +m
  for ((i = 0; i < 100; i++)); do [ -e "$tmp/unpacking" ] && break; sleep 0.1; done
  [ -e "$tmp/unpacking" ] || fail "$signal: the unpack did not start: $(cat "$tmp/err")"
  kill "-$signal" -- "-$pid"
  { wait "$pid"; } 2>/dev/null && fail "$signal: fetch-boost.sh ended well"
  echo real >"$tmp/dpkg-mode"
  calls=$(apt_calls)
  fetch
  [ "$status" = 0 ] || fail "$signal: fetch after the stop: $(cat "$tmp/err")"
  [ "$(apt_calls)" = $((calls + 1)) ] || fail "$signal: a half unpack was taken for a complete one"
  [ -f "$deps/libboost1.81-dev/usr/include/boost/config.hpp" ] || fail "$signal: the new unpack is not complete"
  left=$(find "$deps" -mindepth 1 -maxdepth 1 ! -name libboost1.81-dev)
  [ -z "$left" ] || fail "$signal: left behind: $left"
done
echo ok
