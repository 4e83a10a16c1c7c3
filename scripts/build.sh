#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR).
# SANITIZE=1 builds the AddressSanitizer + UBSan variant (tests only) instead.
#   build.sh --server   builds only the server (and what it embeds); a new build
#                       directory is then configured without tests and benchmarks,
#                       so that neither they nor their packages are needed
# TOLVANE_BOOST_DIR names the directory of another Boost's BoostConfig.cmake to
# build against (scripts/fetch-boost.sh prints one); unset or empty: the system's.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
targets=()
# Both variants are set explicitly: a cached choice must not leak into the other build.
if [ "${1:-}" = --server ]; then
  options=(-DTOLVANE_SANITIZE=OFF)
  # An existing directory keeps its tests and benchmarks: the test script builds them there.
  [ -f "$build_dir/CMakeCache.txt" ] || options+=(-DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=OFF)
  targets=(--target tolvane_backend)
elif [ "${SANITIZE:-0}" = 1 ]; then
  options=(-DTOLVANE_SANITIZE=ON -DTOLVANE_BUILD_TESTS=ON -DTOLVANE_BUILD_BENCH=OFF)
else
  options=(-DTOLVANE_SANITIZE=OFF -DTOLVANE_BUILD_TESTS=ON -DTOLVANE_BUILD_BENCH=ON)
fi
# The Boost is chosen on every run, like the variant: a build directory
# configured with one must follow when the other is asked for (the sanitizer
# build uses the newer Boost only while it can be had). The locations CMake
# found before are forgotten, so that it finds the system's Boost again, or the
# headers that go with the Boost named.
if [ -n "${TOLVANE_BOOST_DIR:-}" ]; then
  options+=(-DBoost_DIR:PATH="$TOLVANE_BOOST_DIR")
else
  options+=(-UBoost_DIR)
fi
options+=(-Uboost_headers_DIR -UBoost_INCLUDE_DIR)
if command -v ccache >/dev/null; then options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${options[@]}" >/dev/null
boost_include=$(sed -n 's/^Boost_INCLUDE_DIR:PATH=//p' "$build_dir/CMakeCache.txt")
boost_version=$(sed -n 's/^#define BOOST_LIB_VERSION "\(.*\)"/\1/p' "$boost_include/boost/version.hpp" 2>/dev/null | tr _ .)
echo "$build_dir: Boost ${boost_version:-?} (headers in $boost_include)"
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
