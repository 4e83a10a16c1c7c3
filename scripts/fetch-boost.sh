#!/usr/bin/env bash
# Provides the newer Boost the sanitizer build is built against, so that the
# tests run with both the system's Boost (libboost-dev, 1.74) and Debian's
# newer one (libboost1.81-dev). That package cannot be installed beside the
# system's, so its files are unpacked into .deps/libboost1.81-dev of the
# project ($TOLVANE_DEPS_DIR elsewhere) instead: downloaded once, later runs use
# the unpacked copy as it is. Prints the directory of its BoostConfig.cmake,
# for CMake's Boost_DIR (scripts/build.sh takes it as TOLVANE_BOOST_DIR).
#
# Where the package cannot be had (no network, apt fails, the download takes
# longer than $TOLVANE_FETCH_TIMEOUT seconds, 300), it says so in one line on
# standard error, prints nothing and exits 1: the caller goes on with the
# system's Boost.
#
# An unpack is only ever seen complete: it is made under a temporary name and
# renamed when done, so a run stopped half-way (Ctrl-C, a crash) leaves nothing
# a later run trusts; that run removes what was left and fetches again.
set -euo pipefail
root=$(cd -P "$(dirname "$0")/.." && pwd)
package=libboost1.81-dev
deps=${TOLVANE_DEPS_DIR:-$root/.deps}
dest=$deps/$package

# The BoostConfig.cmake directory of an unpack (DIR), when it has one.
config_dir() {  # DIR
  local found
  found=$(compgen -G "$1/usr/lib/*/cmake/Boost-1.81.0/BoostConfig.cmake" | head -n 1) || return 1
  [ -f "$1/usr/include/boost/version.hpp" ] || return 1
  dirname "$found"
}

if dir=$(config_dir "$dest"); then
  echo "$dir"
  exit 0
fi

unavailable() {  # REASON
  echo "$package not available ($1): going on with the system's Boost" >&2
  exit 1
}
command -v apt-get >/dev/null && command -v dpkg >/dev/null || unavailable "no apt-get or dpkg on this machine"

mkdir -p "$deps"
# What runs that were stopped left behind: their partial unpacks (named after
# the process that made them, so that one still running is left alone).
for left in "$deps"/.unpacking.*; do
  [ -e "$left" ] || continue
  kill -0 "${left##*.}" 2>/dev/null || rm -rf "$left"
done
# One that is there but incomplete (files of it removed by hand, say) is replaced.
rm -rf "$dest"

work=$deps/.unpacking.$$
download=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-fetch.XXXXXX")
cleanup() { rm -rf "$work" "$download"; }
trap cleanup EXIT
# Stopped (Ctrl-C): clean up, then end by the same signal, so that the script
# that started this one stops too.
trap 'cleanup; trap - INT EXIT; kill -INT $$' INT
trap 'cleanup; trap - TERM EXIT; kill -TERM $$' TERM
# As root apt downloads as its user _apt, which must be able to write there
# (otherwise apt warns and downloads as root).
if [ "$(id -u)" = 0 ] && id -u _apt >/dev/null 2>&1; then chown _apt "$download"; fi

# A deadline for the whole download, and one for a connection that stalls.
# (--foreground: a Ctrl-C reaches apt-get directly, as any command the script runs.)
status=0
(cd "$download" && timeout --foreground -k 10 "${TOLVANE_FETCH_TIMEOUT:-300}" \
  apt-get download -q -o Acquire::Retries=0 -o Acquire::http::Timeout=30 -o Acquire::https::Timeout=30 "$package") \
  >"$download/log" 2>&1 || status=$?
deb=$(compgen -G "$download/${package}_*.deb" | head -n 1) || deb=
if [ "$status" = 124 ] || [ "$status" = 137 ]; then
  unavailable "apt-get download did not finish within ${TOLVANE_FETCH_TIMEOUT:-300} s"
elif [ "$status" != 0 ] || [ -z "$deb" ]; then
  # apt's own reason: its last error line, else its last line.
  reason=$(grep '^E: ' "$download/log" | tail -n 1 || true)
  [ -n "$reason" ] || reason=$(grep . "$download/log" | tail -n 1 || true)
  unavailable "apt-get download failed${reason:+: ${reason#E: }}"
fi

dpkg -x "$deb" "$work" >"$download/log" 2>&1 || unavailable "dpkg -x failed: $(tail -n 1 "$download/log")"
config_dir "$work" >/dev/null || unavailable "the package holds no BoostConfig.cmake for 1.81.0"
# (A run beside this one may have placed its unpack first: then that one is used.)
mv -T "$work" "$dest" 2>/dev/null || config_dir "$dest" >/dev/null || unavailable "cannot rename $work to $dest"
echo "Fetched $package into $dest" >&2
config_dir "$dest"
