#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR).
# SANITIZE=1 builds the AddressSanitizer + UBSan variant (tests only) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
# Both variants are set explicitly: a cached choice must not leak into the other build.
if [ "${SANITIZE:-0}" = 1 ]; then
  options=(-DTOLVANE_SANITIZE=ON -DTOLVANE_BUILD_BENCH=OFF)
else
  options=(-DTOLVANE_SANITIZE=OFF -DTOLVANE_BUILD_BENCH=ON)
fi
if command -v ccache >/dev/null; then options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${options[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
