#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR).
# SANITIZE=1 builds the AddressSanitizer + UBSan variant (tests only) instead.
#   build.sh --server   builds only the server (and what it embeds); a new build
#                       directory is then configured without tests and benchmarks,
#                       so that neither they nor their packages are needed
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
if command -v ccache >/dev/null; then options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${options[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
